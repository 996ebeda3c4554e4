/*
 * Holds the menu as a flat vector of entries and answers a panel's D-Bus calls from it. Calls come
 * in through onCall to handle, which looks ids up with find and builds replies with properties and
 * layout. Edits go the other way: append and change alter the vector, record what changed and
 * queue flush, which turns the record into one signal. Clicks from every route end in click, which
 * filters them before the owner's callback. Nothing reaches the bus until exportOn has succeeded,
 * but the entries can be built and edited before that.
 */
#include "native/statusitem/menuexport.h"

#include <algorithm>

namespace mv::native {

namespace {

// GDBus checks incoming arguments against these signatures before it calls handle, so the
// g_variant_get formats there rely on them. Change a signature here and its format string and
// reply type in handle together.
constexpr char kMenuXml[] =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='u' direction='out'/><arg type='(ia{sv}av)' "
    "direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Event'><arg type='i' direction='in'/><arg type='s' direction='in'/><arg type='v' "
    "direction='in'/>"
    "<arg type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' direction='in'/><arg type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' direction='in'/><arg type='ai' direction='out'/>"
    "<arg type='ai' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
    "</interface></node>";

// Parsed on first use and kept for the life of the process. The node owns its interfaces, so the
// interface needs a reference of its own before the node goes.
GDBusInterfaceInfo* menuInterface() {
  static GDBusInterfaceInfo* info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    GDBusInterfaceInfo* iface = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return iface;
  }();
  return info;
}

// dbusmenu reads an underscore as a mnemonic mark.
std::string menuLabel(const std::string& text) {
  // Doubles each underscore, so "a_b" goes out as "a__b" and shows as one. Going byte by byte is
  // fine for UTF-8, where no multi-byte character contains the byte of '_'.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// "&s" lends pointers into the variant; the set copies them, so it outlives strv. An empty array
// gives an empty set, which properties takes as a wish for everything.
std::set<std::string> names(GVariant* strv) {
  std::set<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, strv);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) out.insert(name);
  return out;
}

// Returning an error answers the call and uses up the invocation, so callers must return straight
// after this.
void unknownId(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d",
                                        id);
}

}  // namespace

MenuExporter::MenuExporter(std::function<void(int)> onClick) : onClick_(std::move(onClick)) {}

MenuExporter::~MenuExporter() {
  // The idle source and the registered object both hold a bare pointer to this, so both must go
  // before the members do. A nonzero objectId_ implies bus_ is set, since exportOn sets them
  // together.
  if (flushSource_) g_source_remove(flushSource_);
  if (objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
  if (bus_) g_object_unref(bus_);
}

bool MenuExporter::exportOn(GDBusConnection* bus, const char* path) {
  // There is no setter because every property in the XML is read-only.
  static const GDBusInterfaceVTable vtable = {&MenuExporter::onCall, &MenuExporter::onGetProperty, nullptr, {}};
  // On failure objectId_ stays 0 and bus_ and path_ are left untouched, which the other methods
  // read as "not exported".
  objectId_ = g_dbus_connection_register_object(bus, path, menuInterface(), &vtable, this, nullptr, nullptr);
  if (!objectId_) return false;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  path_ = path;
  return true;
}

// Ids must be unique and above 0: find and change stop at the first match, and 0 stands for the
// root. Growing the vector can move the entries, so pointers from find don't survive this call.
void MenuExporter::append(MenuEntry entry) {
  entries_.push_back(std::move(entry));
  layoutChanged_ = true;
  scheduleSignals();
}

void MenuExporter::change(int id, const std::function<void(MenuEntry&)>& edit) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const MenuEntry& e) { return e.id == id; });
  if (it == entries_.end()) return;
  // Edits the stored entry in place. The edit must leave the id alone, as changed_ records the one
  // passed in, and must not append, which could move the entry under it.
  edit(*it);
  changed_.insert(id);
  scheduleSignals();
}

const MenuEntry* MenuExporter::find(int id) const {
  for (const MenuEntry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

void MenuExporter::requestOpen() {
  if (!objectId_) return;
  // Sent at once rather than through flush, with id 0 for the whole menu and 0 as the timestamp.
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), "com.canonical.dbusmenu", "ItemActivationRequested",
                                g_variant_new("(iu)", 0, 0u), nullptr);
}

void MenuExporter::click(int id) {
  const MenuEntry* entry = find(id);
  // A panel may act on a layout it fetched before the latest edit, so the entry's present state
  // decides. Id 0 matches no entry and ends here too.
  if (!entry || entry->kind == MenuEntry::Kind::Separator || !entry->enabled || !entry->visible) return;
  onClick_(id);
}

// Gives a floating a{sv}, which the container it is put in takes over; a caller that keeps it out
// of one must sink and release it. An empty wanted selects every property the entry has.
GVariant* MenuExporter::properties(const MenuEntry& e, const std::set<std::string>& wanted) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* key, GVariant* value) {
    if (wanted.empty() || wanted.count(key)) {
      g_variant_builder_add(&b, "{sv}", key, value);
    } else {
      // The value arrives floating and no builder takes it here, so it is sunk and released or it
      // would leak.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (e.kind == MenuEntry::Kind::Separator) {
    add("type", g_variant_new_string("separator"));
  } else {
    add("label", g_variant_new_string(menuLabel(e.label).c_str()));
    add("enabled", g_variant_new_boolean(e.enabled));
    if (!e.tooltip.empty()) add("accessible-desc", g_variant_new_string(e.tooltip.c_str()));
  }
  add("visible", g_variant_new_boolean(e.visible));
  if (e.kind == MenuEntry::Kind::Check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
  }
  return g_variant_builder_end(&b);
}

GVariant* MenuExporter::layout(int parent, int depth, const std::set<std::string>& wanted) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // An entry is a leaf, so its children are empty at any depth. The caller must have checked the
  // id, because the result of find is dereferenced unchecked.
  if (parent != 0) {
    return g_variant_new("(i@a{sv}@av)", parent, properties(*find(parent), wanted),
                         g_variant_builder_end(&children));
  }
  // With one level of entries, only depth 0 differs: for three entries, 0 gives none, while 1 and
  // -1 both give all three.
  if (depth != 0) {
    for (const MenuEntry& e : entries_) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(
          &children, "v",
          g_variant_new("(i@a{sv}@av)", e.id, properties(e, wanted), g_variant_builder_end(&none)));
    }
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  // Tells the panel that the root has children to show; it is sent whatever names were wanted.
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(ia{sv}@av)", 0, &root, g_variant_builder_end(&children));
}

void MenuExporter::scheduleSignals() {
  if (!flushSource_) flushSource_ = g_idle_add(&MenuExporter::flush, this);
}

gboolean MenuExporter::flush(gpointer data) {
  auto* self = static_cast<MenuExporter*>(data);
  // Returning G_SOURCE_REMOVE destroys the source. A stale id would keep scheduleSignals from ever
  // queueing again and make the destructor remove a source that is gone.
  self->flushSource_ = 0;
  // The marks stay set here, so edits made before the export are announced by the first flush that
  // finds an object.
  if (!self->objectId_) return G_SOURCE_REMOVE;
  // A new layout covers pending property changes too, since the panel fetches the entries again.
  // revision_ starts at 1, so the first signal carries 2; property updates leave it as it is.
  if (self->layoutChanged_) {
    ++self->revision_;
    g_dbus_connection_emit_signal(self->bus_, nullptr, self->path_.c_str(), "com.canonical.dbusmenu",
                                  "LayoutUpdated", g_variant_new("(ui)", self->revision_, 0), nullptr);
  } else if (!self->changed_.empty()) {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (int id : self->changed_) {
      if (const MenuEntry* e = self->find(id)) {
        g_variant_builder_add(&updated, "(i@a{sv})", id, self->properties(*e, {}));
      }
    }
    // The null stands for an empty array of removed properties.
    g_dbus_connection_emit_signal(self->bus_, nullptr, self->path_.c_str(), "com.canonical.dbusmenu",
                                  "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr),
                                  nullptr);
  }
  self->layoutChanged_ = false;
  self->changed_.clear();
  return G_SOURCE_REMOVE;
}

void MenuExporter::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<MenuExporter*>(self)->handle(method, params, invocation);
}

// Each branch must answer the invocation exactly once, on its error paths as well.
void MenuExporter::handle(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
  std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* wanted = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &wanted);
    std::set<std::string> props = names(wanted);
    g_variant_unref(wanted);
    if (parent != 0 && !find(parent)) return unknownId(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth, props)));
  } else if (m == "GetGroupProperties") {
    GVariant *ids = nullptr, *wanted = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &wanted);
    std::set<std::string> props = names(wanted);
    gsize n = 0;
    // list points into ids, so ids may be released only after the loop.
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // No ids asks for every item.
    for (const MenuEntry& e : entries_) {
      // Walking the entries instead of the ids keeps menu order, drops unknown ids and repeats
      // none: asked for 9, 2, 2 in a menu of 1 to 3, it answers with 2 once.
      if (n == 0 || std::find(list, list + n, e.id) != list + n)
        g_variant_builder_add(&out, "(i@a{sv})", e.id, properties(e, props));
    }
    g_variant_unref(ids);
    g_variant_unref(wanted);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    const MenuEntry* e = find(id);
    if (!e) return unknownId(invocation, id);
    GVariant* props = properties(*e, {name});
    // The lookup returns its own reference, so props can be released before value is used. It is
    // null for a property this entry lacks, such as toggle-state on a plain one.
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "Menu item %d has no property %s", id, name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (id != 0 && !find(id)) return unknownId(invocation, id);
    // Answered before the click runs, so a slow callback doesn't keep the panel waiting. Events
    // other than "clicked" are accepted and ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_str_equal(event, "clicked")) click(id);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks wait until the whole group is read and answered. With only entry 2 in the menu,
    // clicks on 9 and 2 reply with 9 as an error and then run 2.
    std::vector<int> clicks;
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (id != 0 && !find(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (g_str_equal(event, "clicked")) {
        clicks.push_back(id);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (int c : clicks) click(c);
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (id != 0 && !find(id)) return unknownId(invocation, id);
    // False means no refetch is needed before showing: changes are announced by signal as they
    // happen. AboutToShowGroup leaves updates empty for the same reason.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    gsize n = 0;
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < n; ++i) {
      if (list[i] != 0 && !find(list[i])) g_variant_builder_add(&errors, "i", list[i]);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                          method);
  }
}

GVariant* MenuExporter::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer) {
  if (g_str_equal(name, "Version")) return g_variant_new_uint32(3);
  if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
  if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
  if (g_str_equal(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
  // GDBus needs the error set whenever null is returned.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

}  // namespace mv::native
