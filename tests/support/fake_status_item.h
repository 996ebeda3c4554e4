// An in-process status item for tests: records what the logic set and
// clicks items the way a person would.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "faces/statusitem.h"

namespace mvtest {

class FakeStatusItem final : public mv::StatusItem {
 public:
  struct Entry {
    mv::ItemId id = 0;  // 0 for a separator
    std::string title, tooltip;
    bool checkbox = false, checked = false, enabled = true, visible = true;
  };

  // Runs onReady on a thread of its own, then waits for quit; onExit is
  // never called, as the quit path does not call it.
  void run(std::function<void()> onReady, std::function<void()> onExit) override;

  void setIcon(const mv::StatusIcon& icon) override;
  void setTooltip(const std::string& text) override;
  mv::ItemId addItem(const std::string& title, const std::string& tooltip) override;
  mv::ItemId addCheckbox(const std::string& title, const std::string& tooltip, bool checked) override;
  void addSeparator() override;
  void setTitle(mv::ItemId item, const std::string& title) override;
  void disable(mv::ItemId item) override;
  void check(mv::ItemId item) override;
  void uncheck(mv::ItemId item) override;
  bool checked(mv::ItemId item) override;
  void hide(mv::ItemId item) override;
  void show(mv::ItemId item) override;
  void quit() override;
  std::string unseenAdvice() override;

  // What unseenAdvice answers from now on, as a desktop without a host for
  // status items would.
  void setUnseenAdvice(const std::string& advice);

  // Clicks an item; false (and no click) when it is disabled or hidden.
  bool click(mv::ItemId item);

  // Copies, safe to read while the logic runs.
  std::vector<Entry> menu();
  Entry item(mv::ItemId item);
  std::string tooltip();
  std::string iconName();
  int quitRequests() const { return quitRequests_.load(); }
  // Calls that would change what the person sees (icon, tooltip, titles,
  // visibility, enabled and check state), whether or not they did.
  int changes() const { return changes_.load(); }

 private:
  Entry* find(mv::ItemId item);  // with mu_ held

  std::mutex mu_;
  std::condition_variable quitCv_;
  std::vector<Entry> entries_;
  std::string tooltip_, iconName_, unseenAdvice_;
  bool quit_ = false;
  mv::ItemId nextId_ = 1;
  std::atomic<int> quitRequests_{0};
  std::atomic<int> changes_{0};
};

}  // namespace mvtest
