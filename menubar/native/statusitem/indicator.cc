#include "native/statusitem/indicator.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "native/console/micwatch.h"
#include "native/glibptr.h"
#include "native/gtkloop.h"
#include "native/gtkstart.h"
#include "native/mainqueue.h"
#include "native/statusitem/iconart.h"
#include "native/statusitem/menuexport.h"
#include "native/statusitem/panelhints.h"
#include "native/statusitem/popupmenu.h"
#include "native/statusitem/sniitem.h"
#include "native/statusitem/unseen.h"

namespace mv::native {

namespace {

constexpr char kListening[] = "Listening…";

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

// One icon as the item hands it out, plain and while the microphone is live.
struct IconPair {
  IconArt plain, listening;
};

class IndicatorStatusItem final : public StatusItem {
 public:
  IndicatorStatusItem() : loop_(makeMainRunLoop()), menu_([this](int id) { clickedEntry(id); }) {}
  ~IndicatorStatusItem() override {
    if (listens_) setMicrophoneListener(nullptr);
  }

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    startGtk();  // without a display the item still serves the bus; only its own menu needs GTK
    begin();
    loop_->run(std::move(onReady), std::move(onExit));
  }

  void prepareIcons(const std::vector<StatusIcon>& icons) override {
    std::lock_guard<std::mutex> lock(mu_);
    prepared_ = icons;
  }

  void setIcon(const StatusIcon& icon) override {
    postToMain([this, icon] {
      current_ = icon;
      if (item_) showIcon(icon);
    });
  }

  void setTooltip(const std::string& text) override {
    postToMain([this, text] {
      statusLine_ = text;
      if (item_) showStatus();
    });
  }

  ItemId addItem(const std::string& title, const std::string& tooltip) override {
    ItemId id = nextId_++;
    postToMain([this, id, title, tooltip] { menu_.append({id, MenuEntry::Kind::Plain, title, tooltip}); });
    return id;
  }

  ItemId addCheckbox(const std::string& title, const std::string& tooltip, bool isChecked) override {
    ItemId id = nextId_++;
    {
      std::lock_guard<std::mutex> lock(mu_);
      checks_[id] = isChecked;
    }
    postToMain([this, id, title, tooltip, isChecked] {
      MenuEntry entry{id, MenuEntry::Kind::Check, title, tooltip};
      entry.checked = isChecked;
      menu_.append(entry);
    });
    return id;
  }

  void addSeparator() override {
    // Separators take ids from the items' count, never handed out.
    ItemId id = nextId_++;
    postToMain([this, id] {
      MenuEntry entry;
      entry.id = id;
      entry.kind = MenuEntry::Kind::Separator;
      menu_.append(entry);
    });
  }

  void setTitle(ItemId id, const std::string& title) override {
    onEntry(id, [title](MenuEntry& e) { e.label = title; });
  }
  void disable(ItemId id) override {
    onEntry(id, [](MenuEntry& e) { e.enabled = false; });
  }
  void check(ItemId id) override { setChecked(id, true); }
  void uncheck(ItemId id) override { setChecked(id, false); }

  bool checked(ItemId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = checks_.find(id);
    return it != checks_.end() && it->second;
  }

  void hide(ItemId id) override {
    onEntry(id, [](MenuEntry& e) { e.visible = false; });
  }
  void show(ItemId id) override {
    onEntry(id, [](MenuEntry& e) { e.visible = true; });
  }

  void quit() override {
    if (quitAsked_.exchange(true)) return;
    quitMainLoop();
  }

  std::string unseenAdvice() override {
    auto since = createdAt_.load();
    if (since == std::chrono::steady_clock::time_point{}) return {};
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return mv::native::unseenAdvice(desktop ? desktop : "", hostAbsent_.load(),
                                    std::chrono::steady_clock::now() - since);
  }

 private:
  // Main thread, before the loop runs: the bus, the panel's shade, the
  // drawings, then the item, all before the loop's first turn, so the
  // item is there however long the turns that follow take. Without a bus
  // the items' state is kept and nothing is shown.
  void begin() {
    setMicrophoneListener([this](bool live) { setListening(live); });
    listens_ = true;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return;
    showItem(bus.get(), choosePanelDrawing(bus.get()));
  }

  void showItem(GDBusConnection* bus, IconDrawing drawing) {
    drawing_ = drawing;
    std::string base = std::string(g_get_user_runtime_dir()) + "/mirravel-desktop";
    iconDir_ = g_mkdir_with_parents(base.c_str(), 0700) == 0 ? freshIconDir(base) : std::string();
    std::vector<StatusIcon> prepared;
    {
      std::lock_guard<std::mutex> lock(mu_);
      prepared = prepared_;
    }
    for (const StatusIcon& icon : prepared) art(icon);
    if (current_.name.empty() && !prepared.empty()) current_ = prepared.front();

    item_ = std::make_unique<StatusNotifier>(ItemHooks{
        [this](int x, int y) { openMenu(x, y); },
        [this](int x, int y) { openMenu(x, y); },
        [this](int x, int y) { openMenu(x, y); },
        [this](bool present) { hostAbsent_ = !present; },
    });
    item_->setThemePath(iconDir_);
    if (!current_.name.empty()) showIcon(current_);
    showStatus();
    menu_.exportOn(bus, kMenuPath);
    item_->start(bus);
    createdAt_ = std::chrono::steady_clock::now();
  }

  // The drawings of icon, made and written once.
  const IconPair& art(const StatusIcon& icon) {
    std::string name(icon.name);
    auto found = art_.find(name);
    if (found != art_.end()) return found->second;
    IconPair& pair = art_[name];
    pair.plain = makeIconArt(icon.templatePng, icon.lightPng, drawing_, false);
    pair.listening = makeIconArt(icon.templatePng, icon.lightPng, drawing_, true);
    if (!iconDir_.empty()) {
      writeIconFile(iconDir_ + "/" + name + ".png", pair.plain.png);
      writeIconFile(iconDir_ + "/" + name + "-listening.png", pair.listening.png);
    }
    return pair;
  }

  void showIcon(const StatusIcon& icon) {
    const IconPair& pair = art(icon);
    std::string name(icon.name);
    item_->setIcon({name, pair.plain.sizes});
    item_->setAttentionIcon({name + "-listening", pair.listening.sizes});
  }

  // The status line is the item's title and its tooltip; while the
  // microphone is live the tooltip says so first.
  void showStatus() {
    item_->setTitle(statusLine_.empty() ? "Mirravel" : statusLine_);
    if (listening_) {
      item_->setToolTip(kListening, statusLine_);
    } else {
      item_->setToolTip(statusLine_, "");
    }
    item_->setNeedsAttention(listening_);
  }

  void setListening(bool live) {
    listening_ = live;
    if (item_) showStatus();
  }

  // A click on the icon from a host that leaves the menu to the item: the
  // menu at the click where the display lets us place it, otherwise the
  // host is asked to open the exported one.
  void openMenu(int x, int y) {
    if (!popUpMenu(menu_.entries(), x, y, [this](int id) { menu_.click(id); })) menu_.requestOpen();
  }

  void clickedEntry(int id) { clicked(id); }

  void onEntry(ItemId id, std::function<void(MenuEntry&)> edit) {
    postToMain([this, id, edit = std::move(edit)] { menu_.change(id, edit); });
  }

  void setChecked(ItemId id, bool on) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      checks_[id] = on;
    }
    onEntry(id, [on](MenuEntry& e) { e.checked = on; });
  }

  std::unique_ptr<RunLoop> loop_;
  std::atomic<ItemId> nextId_{1};
  std::atomic<bool> quitAsked_{false};
  std::atomic<bool> hostAbsent_{false};
  std::atomic<std::chrono::steady_clock::time_point> createdAt_{};

  // Main thread only.
  MenuExporter menu_;
  std::unique_ptr<StatusNotifier> item_;
  IconDrawing drawing_ = IconDrawing::Haloed;
  std::string iconDir_, statusLine_;
  StatusIcon current_;
  std::map<std::string, IconPair> art_;
  bool listening_ = false, listens_ = false;

  std::mutex mu_;  // guards what follows
  std::map<ItemId, bool> checks_;
  std::vector<StatusIcon> prepared_;
};

}  // namespace

std::unique_ptr<StatusItem> makeIndicatorStatusItem() { return std::make_unique<IndicatorStatusItem>(); }

}  // namespace mv::native
