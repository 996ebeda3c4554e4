#include "native/statusitem/indicator.h"

#include <fcntl.h>
#include <unistd.h>

#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "base/appid.h"
#include "native/gtkloop.h"
#include "native/gtkstart.h"
#include "native/statusitem/iconchoice.h"
#include "native/statusitem/unseen.h"
#include "native/mainqueue.h"
#include "native/glibptr.h"

namespace mv::native {

namespace {

bool writeIconFile(const std::string& path, std::string_view png) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

// A folder of its own for this run's drawings, with all of them in it
// before any panel learns its path. Panels (GTK's icon theme above all)
// notice a changed folder only when its time stamp moves by a whole
// second, so a drawing added to a folder a panel has read may never show;
// a folder that is complete when it is published never changes.
std::string freshIconDir(const std::string& base) {
  if (GDir* dir = g_dir_open(base.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_prefix(name, "icons-")) continue;
      std::string old = base + "/" + name;
      if (GDir* inner = g_dir_open(old.c_str(), 0, nullptr)) {
        while (const gchar* file = g_dir_read_name(inner)) ::unlink((old + "/" + file).c_str());
        g_dir_close(inner);
      }
      ::rmdir(old.c_str());
    }
    g_dir_close(dir);
  }
  std::string path = base + "/icons-XXXXXX";
  if (!g_mkdtemp(path.data())) return {};
  return path;
}

class IndicatorStatusItem;

// What a menu item's signal handler needs; lives as long as the item.
struct ItemRef {
  IndicatorStatusItem* owner;
  ItemId id;
};

class IndicatorStatusItem final : public StatusItem {
 public:
  IndicatorStatusItem() : loop_(makeMainRunLoop()) {}
  ~IndicatorStatusItem() override {
    if (hostWatch_) g_bus_unwatch_name(hostWatch_);
  }

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    if (startGtk()) createIndicator();
    loop_->run(std::move(onReady), std::move(onExit));
  }

  void prepareIcons(const std::vector<StatusIcon>& icons) override {
    std::lock_guard<std::mutex> lock(mu_);
    prepared_ = icons;
  }

  void setIcon(const StatusIcon& icon) override {
    std::string name(icon.name);
    {
      // Panels read the icon from a file. One that was not prepared is
      // written late, once; the prepared ones are there from the start.
      std::lock_guard<std::mutex> lock(mu_);
      if (!iconDir_.empty() && written_.insert(name).second) {
        writeIconFile(iconDir_ + "/" + name + ".png", lightIcons_ ? icon.lightPng : icon.templatePng);
      }
    }
    postToMain([this, name] {
      if (indicator_) app_indicator_set_icon_full(indicator_, name.c_str(), "Mirravel");
    });
  }

  // The panels show the indicator's title where a tooltip would be.
  void setTooltip(const std::string& text) override {
    postToMain([this, text] {
      if (indicator_) app_indicator_set_title(indicator_, text.c_str());
    });
  }

  ItemId addItem(const std::string& title, const std::string& tooltip) override {
    ItemId id = nextId_++;
    postToMain([this, id, title, tooltip] {
      if (menu_) append(id, gtk_menu_item_new_with_label(title.c_str()), tooltip);
    });
    return id;
  }

  ItemId addCheckbox(const std::string& title, const std::string& tooltip, bool isChecked) override {
    ItemId id = nextId_++;
    {
      std::lock_guard<std::mutex> lock(mu_);
      checks_[id] = isChecked;
    }
    postToMain([this, id, title, tooltip, isChecked] {
      if (!menu_) return;
      GtkWidget* item = gtk_check_menu_item_new_with_label(title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), isChecked);
      append(id, item, tooltip);
    });
    return id;
  }

  void addSeparator() override {
    postToMain([this] {
      if (!menu_) return;
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), separator);
      gtk_widget_show(separator);
    });
  }

  void setTitle(ItemId id, const std::string& title) override {
    onItem(id, [title](GtkWidget* w) { gtk_menu_item_set_label(GTK_MENU_ITEM(w), title.c_str()); });
  }

  void disable(ItemId id) override {
    onItem(id, [](GtkWidget* w) { gtk_widget_set_sensitive(w, FALSE); });
  }

  void check(ItemId id) override { setChecked(id, true); }
  void uncheck(ItemId id) override { setChecked(id, false); }

  bool checked(ItemId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = checks_.find(id);
    return it != checks_.end() && it->second;
  }

  void hide(ItemId id) override {
    onItem(id, [](GtkWidget* w) { gtk_widget_hide(w); });
  }
  void show(ItemId id) override {
    onItem(id, [](GtkWidget* w) { gtk_widget_show(w); });
  }

  void quit() override {
    if (quitAsked_.exchange(true)) return;
    quitMainLoop();
  }

  std::string unseenAdvice() override {
    auto since = createdAt_.load();
    if (since == std::chrono::steady_clock::time_point{}) return {};
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return mv::native::unseenAdvice(desktop ? desktop : "", hostAbsent_.load(), std::chrono::steady_clock::now() - since);
  }

 private:
  // Main thread, before the loop runs.
  void createIndicator() {
    GtkSettings* settings = gtk_settings_get_default();
    gchar* theme = nullptr;
    gboolean preferDark = FALSE;
    if (settings) g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    std::string themeName = takeText(theme);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    bool light = useLightIcons(desktop ? desktop : "", themeName, preferDark);

    std::string base = std::string(g_get_user_runtime_dir()) + "/mirravel-desktop";
    std::string dir = g_mkdir_with_parents(base.c_str(), 0700) == 0 ? freshIconDir(base) : std::string();
    std::string first;
    {
      std::lock_guard<std::mutex> lock(mu_);
      lightIcons_ = light;
      iconDir_ = dir;
      for (const StatusIcon& icon : prepared_) {
        if (dir.empty()) break;
        std::string name(icon.name);
        if (writeIconFile(dir + "/" + name + ".png", light ? icon.lightPng : icon.templatePng)) written_.insert(name);
        if (first.empty()) first = name;
      }
    }

    // The item's Id, which trays match with the desktop entry.
    indicator_ = app_indicator_new(kAppId, first.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!dir.empty()) app_indicator_set_icon_theme_path(indicator_, dir.c_str());
    app_indicator_set_title(indicator_, "Mirravel");
    menu_ = gtk_menu_new();
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // Whether any host shows status items; the item registers by itself
    // with one that comes later.
    hostWatch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kStatusHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<IndicatorStatusItem*>(self)->hostAbsent_ = false;
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<IndicatorStatusItem*>(self)->hostAbsent_ = true; },
        this, nullptr);
    createdAt_ = std::chrono::steady_clock::now();
  }

  // Main thread.
  void append(ItemId id, GtkWidget* item, const std::string& tooltip) {
    if (!tooltip.empty()) gtk_widget_set_tooltip_text(item, tooltip.c_str());
    g_signal_connect_data(item, "activate", G_CALLBACK(&IndicatorStatusItem::activated), new ItemRef{this, id},
                          [](gpointer ref, GClosure*) { delete static_cast<ItemRef*>(ref); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
    widgets_[id] = item;
  }

  void onItem(ItemId id, std::function<void(GtkWidget*)> change) {
    postToMain([this, id, change = std::move(change)] {
      auto it = widgets_.find(id);
      if (it != widgets_.end()) change(it->second);
    });
  }

  void setChecked(ItemId id, bool on) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      checks_[id] = on;
    }
    onItem(id, [this, on](GtkWidget* w) { setActive(w, on); });
  }

  // Setting a check item's state activates it in GTK; that is not a click.
  void setActive(GtkWidget* w, bool on) {
    settingCheck_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on);
    settingCheck_ = false;
  }

  static void activated(GtkMenuItem* item, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    IndicatorStatusItem* self = ref->owner;
    if (self->settingCheck_) return;
    // A check item's state belongs to the logic, which sets it after the click.
    if (GTK_IS_CHECK_MENU_ITEM(item)) self->setActive(GTK_WIDGET(item), self->checked(ref->id));
    if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
    self->clicked(ref->id);
  }

  std::unique_ptr<RunLoop> loop_;
  std::atomic<ItemId> nextId_{1};
  std::atomic<bool> quitAsked_{false};
  std::atomic<bool> hostAbsent_{false};
  std::atomic<std::chrono::steady_clock::time_point> createdAt_{};

  // Main thread only.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<ItemId, GtkWidget*> widgets_;
  bool settingCheck_ = false;
  guint hostWatch_ = 0;

  std::mutex mu_;  // guards what follows
  std::map<ItemId, bool> checks_;
  std::string iconDir_;
  bool lightIcons_ = true;
  std::set<std::string> written_;
  std::vector<StatusIcon> prepared_;
};

}  // namespace

std::unique_ptr<StatusItem> makeIndicatorStatusItem() { return std::make_unique<IndicatorStatusItem>(); }

}  // namespace mv::native
