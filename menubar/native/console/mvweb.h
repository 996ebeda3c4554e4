// One console window and its web view: the main window or a popup. Every
// method runs on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "native/console/burstlimit.h"

namespace mv::native {

class ViewParking;

class MVWeb {
 public:
  // A main window whose page starts loading url; not yet on screen. Sends
  // "created".
  static std::unique_ptr<MVWeb> initMain(const std::string& url, const std::string& version, bool devtools);
  // A popup for a new-window request of opener's page; it comes on screen
  // once its page is ready to show.
  static std::unique_ptr<MVWeb> initPopup(WebKitWebView* opener);
  ~MVWeb();
  MVWeb(const MVWeb&) = delete;
  // Whether a main window is alive; any thread.
  static bool mainAlive();
  MVWeb& operator=(const MVWeb&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web() const { return web_; }
  const std::string& home() const { return home_; }
  bool popup() const { return popup_; }
  int64_t wakeSeq() const { return wakeSeq_; }
  // Distinguishes this window from any later one at the same address.
  uint64_t serial() const { return serial_; }
  // The origin of the address the view last committed to, as this process
  // saw it (not as the page process says); empty for about:blank and the like.
  const std::string& committedOrigin() const { return committedOrigin_; }
  // The view shows a document it committed on the console's origin.
  bool onConsole() const;

  // A hand-over of the page's to the browser or the mail program (a link,
  // a new window, a held-back address) is within the window's limit, which
  // is apart from the console's own opens through the bridge; "page-burst"
  // when it is not.
  bool pageMayOpen();
  // Drops a request that needed the person's click and had none, with a
  // "no-click" line, or a download with a "download-failed" line (a few
  // lines of each within a span).
  void refuseNoClick(const std::string& url);
  void refuseDownload(const std::string& why);

  void show();
  void hide();
  // A hold of the voice key began or ended (webState().voiceHeld is set).
  void voiceHold(bool down);
  bool visible() const;
  bool minimised() const { return minimised_; }

  // The menu bar goes above the page; main window only.
  void setMenuBar(GtkWidget* bar);

  void reloadPage();
  void goBack();
  void goForward();
  void zoomIn();
  void zoomOut();
  void zoomReset();
  void closeApp();
  void toggleFullScreen();

  // Wake recovery: wait for the console's server, then load the page again.
  void didWake();
  void probeAfterWake(int64_t number);

 private:
  explicit MVWeb(bool popup);
  void makeWindow(int width, int height);
  void watchWebView();
  void presentNow();
  void showTitle();
  // The committed origin, else the document's as the guard read it when it
  // is not the console's, else the address without its query (about:blank).
  std::string shownOrigin() const;

  // Window and web view signals.
  static gboolean windowShouldClose(GtkWidget*, GdkEvent*, gpointer self);
  static void windowWillClose(GtkWidget*, gpointer self);
  static gboolean stateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean frameChanged(GtkWidget*, GdkEvent*, gpointer self);
  static void titleChanged(GObject*, GParamSpec*, gpointer self);
  static GtkWidget* createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void readyToShow(WebKitWebView*, gpointer self);
  static void webViewDidClose(WebKitWebView*, gpointer self);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  // mvweb_navigation.cc
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self);
  static gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
  // mvweb_keys.cc
  static gboolean keyPressed(GtkWidget* window, GdkEventKey* event, gpointer self);

  // Page messages, panels and permissions (mvweb_messages.cc, mvweb_panels.cc).
  static gboolean pageMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean chooseFiles(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
  static gboolean permissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  void presentPanel(GtkWindow* panel);
  // Whose script panel this is when it is not the console's: an origin, or
  // empty for the console.
  std::string panelOwner();
  // Load failure and crash recovery (recovery/mvweb_recovery.cc).
  gboolean pageFailed(WebKitLoadEvent event, const char* address, GError* error);
  static void contentEnded(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self);
  // Wake recovery (recovery/mvweb_wake.cc).
  void scheduleTestWake();
  void wakeProbed(int64_t number, const std::string& host, int port, bool answers);

  GtkWindow* window_ = nullptr;  // null once destroyed
  WebKitWebView* web_ = nullptr;
  GtkWidget* box_ = nullptr;
  // Where the view waits while the person cannot see the window; main
  // window only.
  std::unique_ptr<ViewParking> parking_;
  std::string home_;
  std::string committedOrigin_;
  // The origin of a popup's document as the page guard read it: a name for
  // the title only, never a reason to trust it.
  std::string popupOrigin_;
  // Whose panel comes next, as the page guard said, and when (monotonic us).
  std::string panelOrigin_;
  gint64 panelNoted_ = 0;
  bool popup_ = false;
  int64_t wakeSeq_ = 0;
  uint64_t serial_ = 0;
  bool minimised_ = false;
  bool fullscreen_ = false;
  bool loadFailed_ = false;
  guint saveFrameSource_ = 0;
  // Between the guard's word that a console document calls window.open
  // and its word that the call returned.
  bool ownOpening_ = false;
  // A popup the person's click opened comes to the front.
  bool openedByClick_ = false;
  // What the pages of this console window may ask in a span: popups the
  // console did not open itself, hand-overs to the browser, and lines for
  // refused requests. All count against the main window's.
  BurstLimit popupsAllowed_{5, std::chrono::minutes(1)};
  BurstLimit opensAllowed_{3, std::chrono::seconds(10)};
  BurstLimit noClickLines_{3, std::chrono::seconds(10)};
  BurstLimit downloadLines_{3, std::chrono::seconds(10)};
};

}  // namespace mv::native
