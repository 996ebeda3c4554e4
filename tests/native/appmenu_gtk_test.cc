/*
 * Builds the menu bar for the macOS and Linux faces inside a real GTK window and checks its
 * labels, order, tooltips, keys and greyed items. The handler given to buildMenuBar records each
 * action with its target in calls_, so a test activates an item or sends a key and then compares
 * that list. Small helpers walk the widget tree, and the Linux fixture reuses the whole setup by
 * overriding the face alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "native/console/appmenu.h"
#include "support/native_printers.h"
#include "support/preconditions.h"

namespace mv::native {
namespace {

using Call = std::pair<std::string, MenuTarget>;

std::vector<GtkWidget*> itemsOf(GtkWidget* shell) {
  std::vector<GtkWidget*> items;
  // GTK hands over the list but not the widgets in it: the nodes are freed below, while the
  // returned pointers stay valid only as long as the shell keeps its items.
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) items.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  return items;
}

std::string labelOf(GtkWidget* item) {
  // A separator is a menu item too, so it gets a dash of its own, which lets the expected lists
  // pin where separators stand.
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "—";
  return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

std::string tooltipOf(GtkWidget* item) {
  // The text is a newly allocated copy, or null for an item without a tooltip; callers see the
  // latter as an empty string.
  gchar* text = gtk_widget_get_tooltip_text(item);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

GtkWidget* submenuOf(GtkWidget* item) { return gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)); }

// Finds an item by label anywhere under shell.
GtkWidget* findItem(GtkWidget* shell, const std::string& label) {
  // Depth first: an item's own label is compared before its submenu is searched, and the first
  // match in menu order wins. On the Linux bar "Quit Mirravel" fails against "File", then turns up
  // as the third entry of File's submenu.
  for (GtkWidget* item : itemsOf(shell)) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    if (labelOf(item) == label) return item;
    if (GtkWidget* sub = submenuOf(item)) {
      if (GtkWidget* found = findItem(sub, label)) return found;
    }
  }
  return nullptr;
}

// The macOS face's menu; LinuxAppMenuGtk below builds Linux's.
class AppMenuGtk : public ::testing::Test {
 protected:
  // Asked from SetUp rather than a constructor, so a derived fixture's override takes effect.
  virtual Face face() const { return Face::Mac; }

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) SKIP_OR_FAIL_UNDER_CI("no display");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    accel_ = gtk_accel_group_new();
    // Ties the group to the window; the key tests activate accelerators through window_ and would
    // find none without it.
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
    // The last callback answers true for showGuessPanel: alone, which gives the bar exactly one
    // unavailable action to grey out.
    bar_ = buildMenuBar(
        face(), accel_, [this](const std::string& action, MenuTarget target) { calls_.emplace_back(action, target); },
        [](const std::string& action) { return action == "showGuessPanel:"; });
    gtk_container_add(GTK_CONTAINER(window_), bar_);
    // Accelerators only fire for items of a mapped window.
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so both pointers may still be null. Destroying
    // the window takes the bar with it; the accelerator group needs its own unref for the
    // reference held since its creation.
    if (window_) gtk_widget_destroy(window_);
    if (accel_) g_object_unref(accel_);
  }

  GtkWidget* window_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  GtkWidget* bar_ = nullptr;
  std::vector<Call> calls_;
};

TEST_F(AppMenuGtk, TopLevelMenusAndOneMenusOrder) {
  std::vector<std::string> top;
  for (GtkWidget* item : itemsOf(bar_)) top.push_back(labelOf(item));
  EXPECT_EQ(top, (std::vector<std::string>{"Mirravel", "Edit", "View", "Window"}));

  std::vector<std::string> view;
  for (GtkWidget* item : itemsOf(submenuOf(itemsOf(bar_)[2]))) view.push_back(labelOf(item));
  EXPECT_EQ(view, (std::vector<std::string>{"Reload", "—", "Back", "Forward", "—", "Actual Size", "Zoom In",
                                            "Zoom Out", "—", "Enter Full Screen"}));

  GtkWidget* spelling = findItem(submenuOf(itemsOf(bar_)[1]), "Spelling and Grammar");
  ASSERT_NE(spelling, nullptr);
  ASSERT_NE(submenuOf(spelling), nullptr);
  // Separators count among the six, since itemsOf returns them like other children.
  EXPECT_EQ(itemsOf(submenuOf(spelling)).size(), 6u);
}

TEST_F(AppMenuGtk, ActivatingQuitCallsTheHandler) {
  GtkWidget* quit = findItem(bar_, "Quit Mirravel");
  ASSERT_NE(quit, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  EXPECT_EQ(calls_, (std::vector<Call>{{"closeApp:", MenuTarget::MainWeb}}));
  EXPECT_EQ(tooltipOf(quit),
            "Closes the window — Mirravel keeps running in the menu bar, so your devices can reach this Mac");
}

TEST_F(AppMenuGtk, KeysReachTheirItems) {
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_bracketleft, GDK_CONTROL_MASK));
  // Combining two flags yields an int in C++, which does not convert back to the enum by itself.
  auto controlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_z, controlShift));
  EXPECT_EQ(calls_, (std::vector<Call>{{"closeApp:", MenuTarget::MainWeb},
                                       {"goBack:", MenuTarget::MainWeb},
                                       {"redo:", MenuTarget::KeyWindow}}));
}

TEST_F(AppMenuGtk, UnavailableItemCannotBeChosen) {
  GtkWidget* guess = findItem(bar_, "Show Spelling and Grammar");
  ASSERT_NE(guess, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(guess));
  EXPECT_TRUE(gtk_widget_get_sensitive(findItem(bar_, "Check Document Now")));
  EXPECT_EQ(tooltipOf(guess), "");

  // This emits the signal without asking whether the item is sensitive, so greying alone would not
  // keep calls_ empty.
  gtk_menu_item_activate(GTK_MENU_ITEM(guess));
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_colon, GDK_CONTROL_MASK));
  EXPECT_TRUE(calls_.empty());
}

// Inherits SetUp and the helpers' state, but not the tests: those written for AppMenuGtk do not
// run again with this face.
class LinuxAppMenuGtk : public AppMenuGtk {
 protected:
  Face face() const override { return Face::Linux; }
};

std::vector<std::string> labelsOf(GtkWidget* shell) {
  std::vector<std::string> labels;
  for (GtkWidget* item : itemsOf(shell)) labels.push_back(labelOf(item));
  return labels;
}

TEST_F(LinuxAppMenuGtk, MenusFollowLinuxHabits) {
  EXPECT_EQ(labelsOf(bar_), (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
  auto top = itemsOf(bar_);
  EXPECT_EQ(labelsOf(submenuOf(top[0])), (std::vector<std::string>{"Close Window", "—", "Quit Mirravel"}));
  EXPECT_EQ(labelsOf(submenuOf(top[3])), (std::vector<std::string>{"Minimize", "Maximize"}));
  EXPECT_EQ(labelsOf(submenuOf(top[4])), (std::vector<std::string>{"About Mirravel"}));
  // The search covers the whole bar, so a null result means the label is in no menu, not just
  // missing from its usual one.
  for (const char* gone : {"Hide Mirravel", "Hide Others", "Show All", "Bring All to Front", "Enter Full Screen"}) {
    EXPECT_EQ(findItem(bar_, gone), nullptr) << gone;
  }
  EXPECT_EQ(tooltipOf(findItem(bar_, "Quit Mirravel")),
            "Closes the window — Mirravel keeps running in the system tray, so your devices can reach this computer");
}

TEST_F(LinuxAppMenuGtk, KeysReachTheirItems) {
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_F11, GdkModifierType(0)));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_w, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_Left, GDK_MOD1_MASK));
  // The macOS face's keys for full screen and hiding others are not taken.
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_f,
                                         GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK)));
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_h,
                                         GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)));
  // The two refused keys leave no entry, so four calls remain, in the order the keys were sent.
  // Ctrl+W and Ctrl+Q differ in both action and target.
  EXPECT_EQ(calls_, (std::vector<Call>{{"toggleFullScreen:", MenuTarget::KeyWindow},
                                       {"performClose:", MenuTarget::KeyWindow},
                                       {"closeApp:", MenuTarget::MainWeb},
                                       {"goBack:", MenuTarget::MainWeb}}));
}

}  // namespace
}  // namespace mv::native
