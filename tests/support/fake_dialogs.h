// Dialogs that answer by script and record every question, message and
// notification. Questions can be held open until the test lets them go.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "prompts/dialogs.h"

namespace mvtest {

class FakeDialogs final : public mv::Dialogs {
 public:
  struct Question {
    std::string title, message, yes, no;
    bool noIsDefault;
    int giveUp;
  };

  // The answer for questions with this title (default: no).
  void answer(const std::string& title, bool yes) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[title] = yes;
  }
  // While held, questions stay open until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

  bool ask(const std::string& title, const std::string& message, const std::string& yesLabel,
           const std::string& noLabel, bool noIsDefault, int giveUpSeconds) override {
    std::unique_lock<std::mutex> lock(mu_);
    questions_.push_back({title, message, yesLabel, noLabel, noIsDefault, giveUpSeconds});
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    auto it = answers_.find(title);
    return it != answers_.end() && it->second;
  }
  void inform(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    informs_.push_back(title + ": " + message);
  }
  void notify(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    notifications_.push_back(title + ": " + message);
  }

  std::vector<Question> questions() {
    std::lock_guard<std::mutex> lock(mu_);
    return questions_;
  }
  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> lock(mu_);
    return notifications_;
  }
  std::vector<std::string> informs() {
    std::lock_guard<std::mutex> lock(mu_);
    return informs_;
  }
  // Waits until n questions were asked in all.
  bool waitQuestions(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return questions_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, bool> answers_;
  bool held_ = false;
  std::vector<Question> questions_;
  std::vector<std::string> notifications_, informs_;
};

}  // namespace mvtest
