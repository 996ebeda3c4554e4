/*
 * Presents the application's icon, title, tooltip and status to status hosts as a D-Bus object,
 * and passes their clicks to the hooks. The setters store a value and then emit a signal; hosts
 * read the stored state back through property. Registration needs both a settled bus name and a
 * present watcher, which may come in either order, so the callback that comes second sends it; a
 * watcher that appears later is registered with at once. The bus callbacks set up in start hold a
 * bare pointer to the object, and the destructor takes them down.
 */
#include "native/statusitem/sniitem.h"

#include <unistd.h>

#include "base/appid.h"

namespace mv::native {

namespace {

// GDBus checks incoming calls against this description, so onCall can unpack its arguments without
// testing their types. It must agree with the code: a property listed here needs a branch in
// property that returns the same type, and a method needs one in onCall.
constexpr char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

GDBusInterfaceInfo* itemInterface() {
  static GDBusInterfaceInfo* info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The node owns its interfaces, so this one needs a reference of its own to outlast the unref
    // below. It is then kept for the life of the process.
    GDBusInterfaceInfo* iface = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return iface;
  }();
  return info;
}

GVariant* pixmapArray(const std::vector<Pixels>& pixmaps) {
  GVariantBuilder b;
  // The full type is given up front so that an empty list still makes a valid empty array.
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixels& p : pixmaps) {
    std::vector<uint8_t> argb = argbNetworkOrder(p);
    if (argb.empty()) continue;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // The "@ay" takes the ready-made byte array as it is and consumes its floating reference. The
    // bytes were copied from argb, which ends with this round.
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

}  // namespace

StatusNotifier::StatusNotifier(ItemHooks hooks) : hooks_(std::move(hooks)), cancel_(g_cancellable_new()) {}

StatusNotifier::~StatusNotifier() {
  // A registration still under way is cancelled, but its callback runs later from the main loop,
  // when this object is gone; onRegistered therefore leaves its data argument alone. The ids are
  // zero if start was never called. bus_ is released last because unregistering the object uses
  // it.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watchId_) g_bus_unwatch_name(watchId_);
  if (nameId_) g_bus_unown_name(nameId_);
  if (objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
  if (bus_) g_object_unref(bus_);
}

// To be called once: a second call would overwrite the ids and the bus reference that the
// destructor releases.
void StatusNotifier::start(GDBusConnection* bus) {
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // The null is the slot for writing properties; the description offers them for reading alone.
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifier::onCall, &StatusNotifier::onGetProperty, nullptr, {}};
  // Exported before the name is requested and the watcher told, so a host that follows either
  // finds the object in place.
  objectId_ = g_dbus_connection_register_object(bus_, kItemPath, itemInterface(), &vtable, this, nullptr, nullptr);
  // Process 4321 asks for "org.kde.StatusNotifierItem-4321-1".
  ownName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // A name refused (taken by another of our processes?) leaves the unique
  // name, which watchers take as well.
  nameId_ = g_bus_own_name_on_connection(
      bus_, ownName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifier*>(data);
        // The first outcome, acquired or refused, is final. GDBus may call these again if the name
        // changes hands later, and that must not register the item a second time.
        if (self->nameSettled_) return;
        self->nameSettled_ = true;
        if (!self->watcher_.empty()) self->registerWith(self->watcher_);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifier*>(data);
        if (self->nameSettled_) return;
        // The fallback, something like ":1.57", has to be in ownName_ before registerWith, which
        // sends that string.
        self->ownName_ = g_dbus_connection_get_unique_name(self->bus_);
        self->nameSettled_ = true;
        if (!self->watcher_.empty()) self->registerWith(self->watcher_);
      },
      this, nullptr);
  watchId_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<StatusNotifier*>(data);
        // Stored even while the name is unsettled, because the name callbacks above look here for
        // a watcher that came first.
        self->watcher_ = owner;
        if (self->hooks_.watcher) self->hooks_.watcher(true);
        if (self->nameSettled_) self->registerWith(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifier*>(data);
        // Without this, a name settling later would be registered with a watcher that has gone.
        // GDBus also calls this at the start when the name has no owner, so the hook hears false
        // then too.
        self->watcher_.clear();
        if (self->hooks_.watcher) self->hooks_.watcher(false);
      },
      this, nullptr);
}

void StatusNotifier::registerWith(const std::string& watcher) {
  // To the watcher's unique name: a reply from one that has gone since is
  // an error like any other.
  g_dbus_connection_call(bus_, watcher.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", ownName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kRegisterTimeoutMs, cancel_, &StatusNotifier::onRegistered, this);
}

void StatusNotifier::onRegistered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  // Tested before anything else is done with the outcome, since cancelling means the destructor
  // has run. g_error_matches takes a null error and returns false for it.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the item is gone
  }
  // A watcher that refused or did not answer in time gets the item again
  // when it comes back under a new owner.
  if (error) {
    g_debug("status item: the watcher did not take the item: %s", error->message);
    g_error_free(error);
  }
}

void StatusNotifier::emit(const char* signal, GVariant* args) {
  if (!objectId_) {
    // args arrives as a floating reference that emitting would have consumed. With no object
    // exported it has to be sunk and released here, or it would leak.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", signal, args, nullptr);
}

void StatusNotifier::setIcon(ItemIcon icon) {
  // Not compared with the old icon, so each call signals, unlike the title, tooltip and status
  // setters. setThemePath emits no signal of its own.
  icon_ = std::move(icon);
  emit("NewIcon");
}

void StatusNotifier::setAttentionIcon(ItemIcon icon) {
  attention_ = std::move(icon);
  emit("NewAttentionIcon");
}

void StatusNotifier::setTitle(const std::string& title) {
  // Callers may set the same title again and again; hosts are told of real changes alone.
  if (title == title_) return;
  title_ = title;
  emit("NewTitle");
}

void StatusNotifier::setToolTip(const std::string& title, const std::string& text) {
  if (title == tipTitle_ && text == tipText_) return;
  tipTitle_ = title;
  tipText_ = text;
  emit("NewToolTip");
}

void StatusNotifier::setNeedsAttention(bool on) {
  if (on == needsAttention_) return;
  needsAttention_ = on;
  // This signal carries its new value; the others just tell the host to read the property again.
  // The words must match those property gives for "Status".
  emit("NewStatus", g_variant_new("(s)", on ? "NeedsAttention" : "Active"));
}

// Gives a new floating value built from the current state, or null for an unknown name, which
// onGetProperty turns into a D-Bus error.
GVariant* StatusNotifier::property(const gchar* name) {
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(kAppId);
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string(needsAttention_ ? "NeedsAttention" : "Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(icon_.name.c_str());
  if (n == "IconThemePath") return g_variant_new_string(themePath_.c_str());
  if (n == "IconPixmap") return pixmapArray(icon_.pixmaps);
  if (n == "OverlayIconName" || n == "AttentionMovieName") return g_variant_new_string("");
  if (n == "OverlayIconPixmap") return pixmapArray({});
  if (n == "AttentionIconName") return g_variant_new_string(attention_.name.c_str());
  if (n == "AttentionIconPixmap") return pixmapArray(attention_.pixmaps);
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmapArray({}), tipTitle_.c_str(), tipText_.c_str());
  // The menu on every click: the hosts that open it themselves do so on
  // a left click too, and Activate opens it for those that call that.
  if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* StatusNotifier::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* name, GError** error, gpointer self) {
  GVariant* value = static_cast<StatusNotifier*>(self)->property(name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

void StatusNotifier::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  std::string m = method;
  const std::function<void(int, int)>* handler = nullptr;
  // Points into hooks_ and is non-null for the three click methods even if the hook was never set.
  // The call is then still answered, and the function itself is tested before it is run.
  if (m == "Activate") handler = &self->hooks_.activate;
  if (m == "ContextMenu") handler = &self->hooks_.contextMenu;
  if (m == "SecondaryActivate") handler = &self->hooks_.secondaryActivate;
  if (handler) {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Answered first: what the click opens may take its time.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (*handler) (*handler)(x, y);
    return;
  }
  // Accepted and ignored, so a host that sends these gets an empty reply and not an error.
  if (m == "Scroll" || m == "ProvideXdgActivationToken") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                        method);
}

}  // namespace mv::native
