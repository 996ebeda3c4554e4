/*
 * Describes the application menus as flat tables, one per face, and builds a GTK menu bar from
 * them. buildMenuBar walks the top menu names; buildMenu picks the rows carrying each name, and
 * buildItem turns a row into a separator, a submenu or an action item. Activating an item passes
 * its action string and target to one handler shared by the whole bar. acceleratorFor translates
 * the table's Mac-style modifiers into GTK accelerator text, and the two zoom functions step a
 * zoom factor within limits.
 */
#include "native/console/appmenu.h"

#include <array>
#include <memory>

namespace mv::native {

namespace {

constexpr uint32_t kCommandOption = kCommandKey | kOptionKey;
constexpr uint32_t kCommandShift = kCommandKey | kShiftKey;
constexpr uint32_t kCommandOptionShift = kCommandKey | kOptionKey | kShiftKey;
constexpr uint32_t kCommandControl = kCommandKey | kControlKey;

constexpr MenuTarget App = MenuTarget::App;
constexpr MenuTarget Web = MenuTarget::MainWeb;
constexpr MenuTarget Key = MenuTarget::KeyWindow;
constexpr MenuTarget None = MenuTarget::None;

// The empty title is what marks a row as a separator; the menu name is still needed so that the
// line lands in the right menu.
constexpr MenuEntry kSeparator(const char* menu) { return {menu, "", "", None, "", 0, ""}; }

// Rows appear in their menu in table order. The modifier 0 means Command alone, not a bare key, so
// "h" with 0 is Command-H.
constexpr auto kMacTable = std::to_array<MenuEntry>({
    {"Mirravel", "About Mirravel", "orderFrontStandardAboutPanel:", App, "", 0, ""},
    kSeparator("Mirravel"),
    {"Mirravel", "Hide Mirravel", "hide:", App, "h", 0, ""},
    {"Mirravel", "Hide Others", "hideOtherApplications:", App, "h", kCommandOption, ""},
    {"Mirravel", "Show All", "unhideAllApplications:", App, "", 0, ""},
    kSeparator("Mirravel"),
    {"Mirravel", "Quit Mirravel", "closeApp:", Web, "q", 0, kMacTexts.quitTooltip},

    {"Edit", "Undo", "undo:", Key, "z", 0, ""},
    {"Edit", "Redo", "redo:", Key, "z", kCommandShift, ""},
    kSeparator("Edit"),
    {"Edit", "Cut", "cut:", Key, "x", 0, ""},
    {"Edit", "Copy", "copy:", Key, "c", 0, ""},
    {"Edit", "Paste", "paste:", Key, "v", 0, ""},
    {"Edit", "Paste and Match Style", "pasteAsPlainText:", Key, "v", kCommandOptionShift, ""},
    {"Edit", "Delete", "delete:", Key, "", 0, ""},
    {"Edit", "Select All", "selectAll:", Key, "a", 0, ""},
    kSeparator("Edit"),
    {"Edit", "Spelling and Grammar", "", None, "", 0, ""},

    {"Spelling and Grammar", "Show Spelling and Grammar", "showGuessPanel:", Key, ":", 0, ""},
    {"Spelling and Grammar", "Check Document Now", "checkSpelling:", Key, ";", 0, ""},
    kSeparator("Spelling and Grammar"),
    {"Spelling and Grammar", "Check Spelling While Typing", "toggleContinuousSpellChecking:", Key, "", 0, ""},
    {"Spelling and Grammar", "Check Grammar With Spelling", "toggleGrammarChecking:", Key, "", 0, ""},
    {"Spelling and Grammar", "Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:", Key, "", 0,
     ""},

    {"View", "Reload", "reloadPage:", Web, "r", 0, ""},
    kSeparator("View"),
    {"View", "Back", "goBack:", Web, "[", 0, ""},
    {"View", "Forward", "goForward:", Web, "]", 0, ""},
    kSeparator("View"),
    {"View", "Actual Size", "zoomReset:", Web, "0", 0, ""},
    {"View", "Zoom In", "zoomIn:", Web, "+", 0, ""},
    {"View", "Zoom Out", "zoomOut:", Web, "-", 0, ""},
    kSeparator("View"),
    {"View", "Enter Full Screen", "toggleFullScreen:", Key, "f", kCommandControl, ""},

    {"Window", "Minimize", "performMiniaturize:", Key, "m", 0, ""},
    {"Window", "Zoom", "performZoom:", Key, "", 0, ""},
    {"Window", "Close", "performClose:", Key, "w", 0, ""},
    kSeparator("Window"),
    {"Window", "Bring All to Front", "arrangeInFront:", App, "", 0, ""},
});

// Back and Forward carry named keys here, "Left" and "Right" with Option, and "F11" needs kBareKey
// because a 0 would add Control to it.
constexpr auto kLinuxTable = std::to_array<MenuEntry>({
    {"File", "Close Window", "performClose:", Key, "w", 0, ""},
    kSeparator("File"),
    {"File", "Quit Mirravel", "closeApp:", Web, "q", 0, kLinuxTexts.quitTooltip},

    {"Edit", "Undo", "undo:", Key, "z", 0, ""},
    {"Edit", "Redo", "redo:", Key, "z", kCommandShift, ""},
    kSeparator("Edit"),
    {"Edit", "Cut", "cut:", Key, "x", 0, ""},
    {"Edit", "Copy", "copy:", Key, "c", 0, ""},
    {"Edit", "Paste", "paste:", Key, "v", 0, ""},
    {"Edit", "Paste and Match Style", "pasteAsPlainText:", Key, "v", kCommandShift, ""},
    {"Edit", "Delete", "delete:", Key, "", 0, ""},
    {"Edit", "Select All", "selectAll:", Key, "a", 0, ""},
    kSeparator("Edit"),
    {"Edit", "Spelling and Grammar", "", None, "", 0, ""},

    {"Spelling and Grammar", "Show Spelling and Grammar", "showGuessPanel:", Key, ":", 0, ""},
    {"Spelling and Grammar", "Check Document Now", "checkSpelling:", Key, ";", 0, ""},
    kSeparator("Spelling and Grammar"),
    {"Spelling and Grammar", "Check Spelling While Typing", "toggleContinuousSpellChecking:", Key, "", 0, ""},
    {"Spelling and Grammar", "Check Grammar With Spelling", "toggleGrammarChecking:", Key, "", 0, ""},
    {"Spelling and Grammar", "Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:", Key, "", 0,
     ""},

    {"View", "Reload", "reloadPage:", Web, "r", 0, ""},
    kSeparator("View"),
    {"View", "Back", "goBack:", Web, "Left", kOptionKey, ""},
    {"View", "Forward", "goForward:", Web, "Right", kOptionKey, ""},
    kSeparator("View"),
    {"View", "Actual Size", "zoomReset:", Web, "0", 0, ""},
    {"View", "Zoom In", "zoomIn:", Web, "+", 0, ""},
    {"View", "Zoom Out", "zoomOut:", Web, "-", 0, ""},
    kSeparator("View"),
    {"View", "Full Screen", "toggleFullScreen:", Key, "F11", kBareKey, ""},

    // The desktop keeps its own keys for minimizing and maximizing.
    {"Window", "Minimize", "performMiniaturize:", Key, "", 0, ""},
    {"Window", "Maximize", "performZoom:", Key, "", 0, ""},

    {"Help", "About Mirravel", "orderFrontStandardAboutPanel:", App, "", 0, ""},
});

// These names must equal the menu field of the rows, or a menu comes out empty. "Spelling and
// Grammar" is absent because it hangs under Edit, through the row that has its title and no
// action.
constexpr auto kMacTopMenus = std::to_array<const char*>({"Mirravel", "Edit", "View", "Window"});
constexpr auto kLinuxTopMenus = std::to_array<const char*>({"File", "Edit", "View", "Window", "Help"});

bool isSeparator(const MenuEntry& e) { return e.title[0] == '\0'; }
// An entry with a title but no action opens the menu named by its title.
bool opensSubmenu(const MenuEntry& e) { return !isSeparator(e) && e.action[0] == '\0'; }

// What an item's signal handler needs; freed with the signal connection.
struct ItemAction {
  // Shared by all items of a bar, so the handler lives until the last item's signal connection is
  // gone.
  std::shared_ptr<const MenuHandler> handler;
  std::string action;
  MenuTarget target;
};

void onActivate(GtkMenuItem* item, gpointer data) {
  // gtk_widget_activate and accessibility reach insensitive items too.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  auto* ref = static_cast<ItemAction*>(data);
  // An empty handler is allowed; activation then does nothing.
  if (*ref->handler) (*ref->handler)(ref->action, ref->target);
}

// Lives only while a bar is being built. Items must not keep a pointer to it, since unavailable
// refers to a parameter of buildMenuBar; they copy what they need into an ItemAction.
struct BuildContext {
  std::span<const MenuEntry> table;
  GtkAccelGroup* accel;
  std::shared_ptr<const MenuHandler> handler;
  const MenuUnavailable& unavailable;
};

// Declared ahead because buildItem and buildMenu call each other for submenus. The recursion ends
// only if no menu contains, directly or through others, a row that opens that same menu.
GtkWidget* buildMenu(const char* name, const BuildContext& ctx);

GtkWidget* buildItem(const MenuEntry& e, const BuildContext& ctx) {
  if (isSeparator(e)) return gtk_separator_menu_item_new();
  GtkWidget* item = gtk_menu_item_new_with_label(e.title);
  if (opensSubmenu(e)) {
    // A submenu row returns here, so any tooltip, key or target in it is ignored.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), buildMenu(e.title, ctx));
    return item;
  }
  if (e.tooltip[0] != '\0') gtk_widget_set_tooltip_text(item, e.tooltip);
  // Asked once, while building; a later change in availability doesn't reach the item.
  if (ctx.unavailable && ctx.unavailable(e.action)) gtk_widget_set_sensitive(item, FALSE);
  guint key = 0;
  GdkModifierType mods{};
  // An entry without a usable key yields an empty string, which leaves key at 0, and the item is
  // then built without an accelerator.
  gtk_accelerator_parse(acceleratorFor(e).c_str(), &key, &mods);
  if (key != 0 && ctx.accel) gtk_widget_add_accelerator(item, "activate", ctx.accel, key, mods, GTK_ACCEL_VISIBLE);
  // The ItemAction belongs to the connection: GLib runs the lambda when the closure goes away, for
  // instance with the item, so nothing else may delete it.
  g_signal_connect_data(item, "activate", G_CALLBACK(onActivate), new ItemAction{ctx.handler, e.action, e.target},
                        [](gpointer ref, GClosure*) { delete static_cast<ItemAction*>(ref); }, GConnectFlags(0));
  return item;
}

GtkWidget* buildMenu(const char* name, const BuildContext& ctx) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& e : ctx.table) {
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(e.menu) != name) continue;
    GtkWidget* item = buildItem(e, ctx);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  return menu;
}

}  // namespace

// The spans point at tables with static storage, so they stay valid for the whole run. Any face
// other than Mac gets the Linux table.
std::span<const MenuEntry> menuTable(Face face) {
  if (face == Face::Mac) return kMacTable;
  return kLinuxTable;
}

std::span<const char* const> topMenus(Face face) {
  if (face == Face::Mac) return kMacTopMenus;
  return kLinuxTopMenus;
}

// Gives text that gtk_accelerator_parse reads, or an empty string when the key is missing, not
// valid UTF-8 or unknown to GDK. Examples: "z" with kCommandShift gives <Control><Shift>z, "["
// with 0 gives <Control>bracketleft, and "Left" with kOptionKey gives <Alt>Left.
std::string acceleratorFor(const MenuEntry& entry) {
  if (entry.key[0] == '\0') return "";
  const char* keyName = nullptr;
  gunichar ch = g_utf8_get_char_validated(entry.key, -1);
  if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) return "";
  // Looks at the byte just after the first character: the end of the string there means a single
  // character, even one of several bytes. Longer strings such as "F11" must be GDK key names.
  if (entry.key[g_unichar_to_utf8(ch, nullptr)] == '\0') {
    // One character; GDK names it ("[" is bracketleft, "+" plus).
    keyName = gdk_keyval_name(gdk_unicode_to_keyval(ch));
  } else if (gdk_keyval_from_name(entry.key) != GDK_KEY_VoidSymbol) {
    keyName = entry.key;
  }
  if (!keyName) return "";
  // Tested before the default below, so that "F11" stays F11 and doesn't become <Control>F11.
  if (entry.modifiers & kBareKey) return keyName;
  uint32_t mods = entry.modifiers == 0 ? kCommandKey : entry.modifiers;
  std::string accel;
  // Command becomes Control, the usual shortcut key on Linux, so the table's own Control needs
  // another key and becomes Super: "f" with kCommandControl gives <Control><Super>f.
  if (mods & kCommandKey) accel += "<Control>";
  if (mods & kOptionKey) accel += "<Alt>";
  if (mods & kShiftKey) accel += "<Shift>";
  if (mods & kControlKey) accel += "<Super>";
  return accel + keyName;
}

// Passing a null accel still builds every item, just without shortcuts. The returned bar is
// already shown and, like any new GTK widget, has a floating reference that the container it is
// added to takes over.
GtkWidget* buildMenuBar(Face face, GtkAccelGroup* accel, MenuHandler handler, MenuUnavailable unavailable) {
  BuildContext ctx{menuTable(face), accel, std::make_shared<const MenuHandler>(std::move(handler)), unavailable};
  GtkWidget* bar = gtk_menu_bar_new();
  // macOS titles the top-level menus itself; here they need their names.
  for (const char* name : topMenus(face)) {
    GtkWidget* top = gtk_menu_item_new_with_label(name);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), buildMenu(name, ctx));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    gtk_widget_show(top);
  }
  gtk_widget_show(bar);
  return bar;
}

// Steps by 0.1 and stops at 3.0: 1.0 gives 1.1, and 2.95 gives 3.0 rather than 3.05. The lower
// limit isn't checked here.
double zoomedIn(double current) {
  double z = current + 0.1;
  return z < 3.0 ? z : 3.0;
}

// The counterpart, stopping at 0.5: 0.55 gives 0.5 rather than 0.45. The upper limit isn't checked
// here.
double zoomedOut(double current) {
  double z = current - 0.1;
  return z < 0.5 ? 0.5 : z;
}

}  // namespace mv::native
