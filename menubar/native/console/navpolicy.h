// What the console window does with a navigation, a response and a request
// for a new window: plain decisions on the address, a few facts WebKit
// gives, and the console's origin.
//
// A hand-over to the system from a navigation, and a download anywhere but
// in the main window's main frame on the console, need the person's click
// ("no-click"); the window applies that (mvweb_navigation.cc).
#pragma once

#include <string>

namespace mv::native {

enum class NavigationAnswer {
  Allow,     // the web view loads it
  Cancel,    // dropped
  Download,  // saved into the Downloads folder
  System,    // cancelled here and handed to the browser or mail program
};

// Which frame a navigation would load into. WebKitGTK does not say whether
// a navigation in an existing frame is for the main frame or a subframe:
// such navigations are Unknown here and the response decides.
enum class TargetFrame { None, Main, Sub, Unknown };

struct NavigationFacts {
  std::string url;
  bool popup = false;            // the window is a popup, not the main window
  TargetFrame target = TargetFrame::Unknown;
  bool markedDownload = false;   // the page asked for it to be saved
};

NavigationAnswer decideNavigation(const NavigationFacts& facts, const std::string& windowOrigin);

struct ResponseFacts {
  std::string url;               // the response's own address (after redirects)
  bool popup = false;
  bool mainFrame = false;        // the main frame's main resource
  std::string contentDisposition;
  bool viewable = true;          // the web view can show its type
};

// Allow, Download, or System for a main-window page on another origin
// (the navigation could not be told apart from a subframe's before).
NavigationAnswer decideResponse(const ResponseFacts& facts, const std::string& windowOrigin);

// A new-window request: System when the address goes to the browser or the
// mail program, Allow when it gets a popup.
NavigationAnswer decideNewWindow(const std::string& url, const std::string& windowOrigin);

// "Content-Disposition" begins with attachment, in any letter case.
bool isAttachment(const std::string& contentDisposition);

}  // namespace mv::native
