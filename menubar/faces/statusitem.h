// The menu-bar status item: an icon, a tooltip and a flat menu, and the run
// loop of the main thread that it lives on. Item operations may be called
// from any thread; each face carries them to the main thread in call order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "faces/runloop.h"

namespace mv {

// A process-unique item id; 0 is never handed out.
using ItemId = int;

// One icon in two drawings: black shapes on a transparent ground for a
// system that tints it to suit the bar, and white shapes for a dark panel
// that shows icons as they are.
struct StatusIcon {
  std::string_view name;  // stable, file-name safe
  std::string_view templatePng;
  std::string_view lightPng;
};

class StatusItem : public RunLoop {
 public:
  // run (from RunLoop) keeps the calling thread until quit is asked for.

  // Every icon setIcon will be given, before run: a face that hands panels
  // icon files has them all in place before the item is shown.
  virtual void prepareIcons(const std::vector<StatusIcon>&) {}
  virtual void setIcon(const StatusIcon& icon) = 0;
  virtual void setTooltip(const std::string& text) = 0;
  // Appended at the end of the menu.
  virtual ItemId addItem(const std::string& title, const std::string& tooltip) = 0;
  virtual ItemId addCheckbox(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void addSeparator() = 0;
  virtual void setTitle(ItemId item, const std::string& title) = 0;
  virtual void disable(ItemId item) = 0;
  virtual void check(ItemId item) = 0;
  virtual void uncheck(ItemId item) = 0;
  virtual bool checked(ItemId item) = 0;
  // A hidden item keeps its place and comes back there.
  virtual void hide(ItemId item) = 0;
  virtual void show(ItemId item) = 0;
  // Stops the run loop; only the first request counts.
  virtual void quit() = 0;
  // What the person can do to see the item on a desktop that shows no
  // status items at all; empty while it can be seen, or where the face
  // cannot tell. Any thread.
  virtual std::string unseenAdvice() { return {}; }

  // Blocks until one of items is clicked and returns it. A click that
  // comes while nobody waits on its item is kept, one per item, until the
  // next wait that names it. A wait that names 0 also returns 0 after
  // stopWaits: how an owner ends its click loop.
  void stopWaits() {
    {
      std::lock_guard<std::mutex> lock(clickMu_);
      pendingClicks_.insert(0);
    }
    clickCv_.notify_all();
  }

  ItemId waitClick(const std::vector<ItemId>& items) {
    std::unique_lock<std::mutex> lock(clickMu_);
    for (;;) {
      for (ItemId item : items) {
        if (pendingClicks_.erase(item) > 0) return item;
      }
      clickCv_.wait(lock);
    }
  }

 protected:
  // A face calls this, on any thread, for every click of an enabled item.
  void clicked(ItemId item) {
    if (item == 0) return;
    {
      std::lock_guard<std::mutex> lock(clickMu_);
      pendingClicks_.insert(item);
    }
    clickCv_.notify_all();
  }

 private:
  std::mutex clickMu_;
  std::condition_variable clickCv_;
  std::set<ItemId> pendingClicks_;  // guarded by clickMu_
};

}  // namespace mv
