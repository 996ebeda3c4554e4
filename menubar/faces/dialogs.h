// Questions, messages and notifications for the person at the computer,
// outside the console window, and opening files and folders with the
// desktop's own handler: what each platform's face offers.
#pragma once

#include <string>

namespace mv {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Blocks until answered or given up (giveUpSeconds > 0); true only for
  // the yes button. A question that cannot be shown counts as no.
  virtual bool ask(const std::string& title, const std::string& message, const std::string& yesLabel,
                   const std::string& noLabel, bool noIsDefault, int giveUpSeconds) = 0;
  // Blocks until the message is dismissed; failures are ignored.
  virtual void inform(const std::string& title, const std::string& message) = 0;
  // Returns once the notification's child is started; the child is reaped
  // on a thread of its own.
  virtual void notify(const std::string& title, const std::string& message) = 0;
};

// Opens a file or a folder; not waited for, failures ignored.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual void open(const std::string& path) = 0;
};

}  // namespace mv
