/*
 * Keeps a menu in memory that the logic changes and a test reads or clicks, possibly from
 * different threads. mu_ guards the entries, texts and quit flag; the counters are atomic and are
 * raised before the lock is taken. Readers get copies, so nothing they hold points into entries_.
 * run blocks its caller until quit sets the flag.
 */
#include "support/fake_status_item.h"

#include <thread>

namespace mvtest {

void FakeStatusItem::run(std::function<void()> onReady, std::function<void()>) {
  std::thread(std::move(onReady)).detach();
  std::unique_lock<std::mutex> lock(mu_);
  // The flag is tested before sleeping, so a quit from onReady that comes before this wait is not
  // lost. quit_ is never set back, so a later run would not block here.
  quitCv_.wait(lock, [this] { return quit_; });
}

void FakeStatusItem::setIcon(const mv::StatusIcon& icon) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  iconName_ = std::string(icon.name);
}

void FakeStatusItem::setTooltip(const std::string& text) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  tooltip_ = text;
}

mv::ItemId FakeStatusItem::addItem(const std::string& title, const std::string& tooltip) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(Entry{nextId_, title, tooltip});
  return nextId_++;
}

mv::ItemId FakeStatusItem::addCheckbox(const std::string& title, const std::string& tooltip, bool isChecked) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry e{nextId_, title, tooltip};
  e.checkbox = true;
  e.checked = isChecked;
  entries_.push_back(e);
  return nextId_++;
}

void FakeStatusItem::addSeparator() {
  std::lock_guard<std::mutex> lock(mu_);
  // Takes no id: an item, a separator and a checkbox added in turn get 1, 0 and 2.
  entries_.push_back(Entry{});
}

FakeStatusItem::Entry* FakeStatusItem::find(mv::ItemId item) {
  for (Entry& e : entries_) {
    // Separators share id 0, so without the second test a lookup of 0 would return the first of
    // them. The pointer holds only under mu_, as a push_back may move the entries.
    if (e.id == item && item != 0) return &e;
  }
  return nullptr;
}

void FakeStatusItem::setTitle(mv::ItemId item, const std::string& title) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = find(item)) e->title = title;
}

void FakeStatusItem::disable(mv::ItemId item) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = find(item)) e->enabled = false;
}

void FakeStatusItem::check(mv::ItemId item) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = find(item)) e->checked = true;
}

void FakeStatusItem::uncheck(mv::ItemId item) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = find(item)) e->checked = false;
}

bool FakeStatusItem::checked(mv::ItemId item) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry* e = find(item);
  return e && e->checked;
}

void FakeStatusItem::hide(mv::ItemId item) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = find(item)) e->visible = false;
}

void FakeStatusItem::show(mv::ItemId item) {
  ++changes_;
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = find(item)) e->visible = true;
}

void FakeStatusItem::quit() {
  ++quitRequests_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  quitCv_.notify_all();
}

bool FakeStatusItem::click(mv::ItemId item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Entry* e = find(item);
    if (!e || !e->enabled || !e->visible) return false;
  }
  // Called with mu_ released: a handler that goes on to call setTitle or check would otherwise
  // block on the mutex this thread holds. The click itself does not flip a checkbox.
  clicked(item);
  return true;
}

std::vector<FakeStatusItem::Entry> FakeStatusItem::menu() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

FakeStatusItem::Entry FakeStatusItem::item(mv::ItemId item) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry* e = find(item);
  // An unknown id gives a default entry: id 0, yet enabled and visible.
  return e ? *e : Entry{};
}

std::string FakeStatusItem::tooltip() {
  std::lock_guard<std::mutex> lock(mu_);
  return tooltip_;
}

std::string FakeStatusItem::iconName() {
  std::lock_guard<std::mutex> lock(mu_);
  return iconName_;
}

std::string FakeStatusItem::unseenAdvice() {
  std::lock_guard<std::mutex> lock(mu_);
  return unseenAdvice_;
}

void FakeStatusItem::setUnseenAdvice(const std::string& advice) {
  std::lock_guard<std::mutex> lock(mu_);
  unseenAdvice_ = advice;
}

}  // namespace mvtest
