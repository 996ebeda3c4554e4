#include "native/console/mvweb.h"

#include <atomic>
#include <cstdlib>

#include "base/appid.h"
#include "faces/windoweventnames.h"
#include "native/console/appmenu.h"
#include "native/console/bridgerules.h"
#include "native/console/capturewarm.h"
#include "native/mainqueue.h"
#include "native/console/navpolicy.h"
#include "native/console/parking.h"
#include "native/console/popupplace.h"
#include "native/console/urlorigin.h"
#include "native/console/websettings.h"
#include "native/console/windowstate.h"
#include "native/console/windowframe.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

constexpr int kMainWidth = 1200;
constexpr int kMainHeight = 840;
constexpr char kTitle[] = "Mirravel";
constexpr char kFrameName[] = "Mirravel main window";

uint64_t nextSerial = 1;  // main thread only

std::string currentAddress(WebKitWebView* web) {
  const char* uri = webkit_web_view_get_uri(web);
  return uri ? uri : "";
}

}  // namespace

// Main windows alive; read off the main thread by windowExists.
std::atomic<int> mainWindows{0};

MVWeb::MVWeb(bool popup) : popup_(popup), serial_(nextSerial++) {
  if (!popup_) mainWindows.fetch_add(1, std::memory_order_release);
}

bool MVWeb::mainAlive() { return mainWindows.load(std::memory_order_acquire) > 0; }

std::unique_ptr<MVWeb> MVWeb::initMain(const std::string& url, const std::string& version, bool devtools) {
  std::unique_ptr<MVWeb> self(new MVWeb(false));
  self->home_ = url;
  self->web_ = newMainView(version, devtools);
  self->makeWindow(kMainWidth, kMainHeight);
  if (auto frame = loadWindowFrame(webState().supportDir, kFrameName)) {
    gtk_window_move(self->window_, frame->x, frame->y);
    gtk_window_resize(self->window_, frame->width, frame->height);
  } else {
    gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
  }
  g_signal_connect(self->window_, "configure-event", G_CALLBACK(frameChanged), self.get());
  self->parking_ = std::make_unique<ViewParking>(gtk_widget_get_display(GTK_WIDGET(self->window_)), self->box_,
                                                 self->web_);
  if (webState().voiceHeld) self->parking_->park(self->window_);
  self->parking_->watchCapture();
  self->watchWebView();
  guardMainPage(self->web_);
  webkit_web_view_load_uri(self->web_, url.c_str());
  sendWindowEvent(windowevent::kCreated, url);
  self->scheduleTestWake();
  return self;
}

std::unique_ptr<MVWeb> MVWeb::initPopup(WebKitWebView* opener) {
  std::unique_ptr<MVWeb> self(new MVWeb(true));
  // A related view shares the opener's context, settings and bridge, and
  // lets the popup's page talk back to the page that opened it.
  self->web_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  self->makeWindow(kPopupWidth, kPopupHeight);
  if (GtkAccelGroup* keys = webState().menuKeys) gtk_window_add_accel_group(self->window_, keys);
  self->watchWebView();
  g_signal_connect(self->web_, "ready-to-show", G_CALLBACK(readyToShow), self.get());
  return self;
}

MVWeb::~MVWeb() {
  if (saveFrameSource_) g_source_remove(saveFrameSource_);
  if (parking_) parking_->stop();
  if (web_) g_signal_handlers_disconnect_by_data(web_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  parking_.reset();
  if (!popup_) mainWindows.fetch_sub(1, std::memory_order_release);
}

void MVWeb::voiceHold(bool down) {
  if (!parking_) return;  // popups
  if (down) {
    parking_->holdBegan();
    if (!visible()) parking_->park(window_);
    return;
  }
  parking_->holdEnded();
}

void MVWeb::makeWindow(int width, int height) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, kTitle);
  // The icon the desktop entry names, for window lists, task bars and title bars.
  gtk_window_set_icon_name(window_, kAppId);
  gtk_window_set_default_size(window_, width, height);
  if (!popup_) {
    GdkGeometry least{};
    least.min_width = 420;
    least.min_height = 480;
    gtk_window_set_geometry_hints(window_, nullptr, &least, GDK_HINT_MIN_SIZE);
  }
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(web_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  gtk_widget_show_all(box_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(windowShouldClose), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(windowWillClose), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(stateChanged), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(keyPressed), this);
}

void MVWeb::watchWebView() {
  g_signal_connect(web_, "notify::title", G_CALLBACK(titleChanged), this);
  g_signal_connect(web_, "create", G_CALLBACK(createWebView), this);
  g_signal_connect(web_, "close", G_CALLBACK(webViewDidClose), this);
  g_signal_connect(web_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(web_, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(web_, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(web_, "web-process-terminated", G_CALLBACK(contentEnded), this);
  g_signal_connect(web_, "user-message-received", G_CALLBACK(pageMessage), this);
  g_signal_connect(web_, "script-dialog", G_CALLBACK(scriptDialog), this);
  g_signal_connect(web_, "run-file-chooser", G_CALLBACK(chooseFiles), this);
  g_signal_connect(web_, "permission-request", G_CALLBACK(permissionRequest), this);
  g_signal_connect(web_, "authenticate", G_CALLBACK(authenticate), this);
}

void MVWeb::setMenuBar(GtkWidget* bar) {
  gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

bool MVWeb::visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && !minimised_; }

void MVWeb::show() {
  webState().activationPolicy = ActivationPolicy::Regular;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)) && !minimised_) {
    // Brought back from hidden, the window fills the screen's usable area.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      gtk_window_move(window_, area.x, area.y);
      gtk_window_resize(window_, area.width, area.height);
    }
  }
  if (parking_) parking_->unpark();
  presentNow();
  // Once more on the next turn: a window just mapped may not take focus yet.
  postToMain([serial = serial_] {
    MVWeb* main = webState().mainWeb.get();
    if (main && main->serial() == serial && main->window_) main->presentNow();
  });
}

void MVWeb::presentNow() { gtk_window_present(window_); }

void MVWeb::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
  if (parking_ && parking_->mustStay()) parking_->park(window_);
  updateActivationPolicy();
}

void MVWeb::reloadPage() { webkit_web_view_reload(web_); }

void MVWeb::goBack() {
  if (webkit_web_view_can_go_back(web_)) webkit_web_view_go_back(web_);
}

void MVWeb::goForward() {
  if (webkit_web_view_can_go_forward(web_)) webkit_web_view_go_forward(web_);
}

void MVWeb::zoomIn() { webkit_web_view_set_zoom_level(web_, zoomedIn(webkit_web_view_get_zoom_level(web_))); }

void MVWeb::zoomOut() { webkit_web_view_set_zoom_level(web_, zoomedOut(webkit_web_view_get_zoom_level(web_))); }

void MVWeb::zoomReset() { webkit_web_view_set_zoom_level(web_, 1.0); }

void MVWeb::closeApp() {
  std::vector<GtkWindow*> popups;
  for (const auto& popup : webState().popupWebs) {
    if (popup->window_) popups.push_back(popup->window_);
  }
  // Destroying skips the close question; each popup leaves the set later.
  for (GtkWindow* popup : popups) gtk_widget_destroy(GTK_WIDGET(popup));
  hide();
  sendWindowEvent(windowevent::kQuitHid, "");
}

gboolean MVWeb::windowShouldClose(GtkWidget*, GdkEvent*, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  if (web->popup_) return FALSE;
  // The main window is never closed, only hidden.
  web->hide();
  return TRUE;
}

void MVWeb::windowWillClose(GtkWidget*, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  web->window_ = nullptr;
  if (!web->popup_) return;
  g_signal_handlers_disconnect_by_data(web->web_, web);
  web->web_ = nullptr;  // gone with its window
  postToMain([web] {
    auto& popups = webState().popupWebs;
    std::erase_if(popups, [web](const std::unique_ptr<MVWeb>& p) { return p.get() == web; });
    updateActivationPolicy();
    returnFreedMemory();
  });
}

gboolean MVWeb::stateChanged(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  web->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  web->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (!web->parking_) return FALSE;  // popups
  if (web->minimised_) {
    if (web->parking_->mustStay()) web->parking_->park(web->window_);
  } else if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && gtk_widget_get_visible(widget)) {
    web->parking_->unpark();
  }
  return FALSE;
}

gboolean MVWeb::frameChanged(GtkWidget*, GdkEvent*, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  // Moves and resizes come in bursts: save once they settle.
  if (web->saveFrameSource_) g_source_remove(web->saveFrameSource_);
  web->saveFrameSource_ = g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<MVWeb*>(data);
        w->saveFrameSource_ = 0;
        if (w->window_ && gtk_widget_get_visible(GTK_WIDGET(w->window_)) && !w->minimised_ && !w->fullscreen_) {
          WindowFrame frame;
          gtk_window_get_position(w->window_, &frame.x, &frame.y);
          gtk_window_get_size(w->window_, &frame.width, &frame.height);
          saveWindowFrame(webState().supportDir, kFrameName, frame);
        }
        return G_SOURCE_REMOVE;
      },
      web);
  return FALSE;
}

void MVWeb::titleChanged(GObject*, GParamSpec*, gpointer self) { static_cast<MVWeb*>(self)->showTitle(); }

bool MVWeb::onConsole() const { return sameOrigin(committedOrigin_, webState().windowOrigin); }

void MVWeb::showTitle() {
  if (!window_) return;
  const char* title = webkit_web_view_get_title(web_);
  std::string shown = title && *title ? title : kTitle;
  // A popup not on the console says whose page it shows, so that no page
  // passes for the console. An about:blank document's origin is the
  // opener's, which only the page guard is told.
  if (popup_ && !onConsole()) shown += " — " + shownOrigin();
  gtk_window_set_title(window_, shown.c_str());
}

std::string MVWeb::shownOrigin() const {
  if (!committedOrigin_.empty()) return committedOrigin_;
  std::string address = currentAddress(web_);
  address = address.substr(0, address.find_first_of("?#"));
  if (address.empty()) address = "about:blank";
  // The guard's word only adds a name; a document it calls the console's
  // is named by its address as before.
  bool named = isWebURL(popupOrigin_) && !sameOrigin(popupOrigin_, webState().windowOrigin);
  return named ? popupOrigin_ + " (" + address + ")" : address;
}

namespace {

// The main window keeps the limits of every window of the console.
MVWeb& limitsOf(MVWeb& web) {
  MVWeb* main = webState().mainWeb.get();
  return main ? *main : web;
}

}  // namespace

bool MVWeb::pageMayOpen() {
  if (limitsOf(*this).opensAllowed_.allow()) return true;
  sendWindowEvent(windowevent::kPageBurst, "open dropped");
  return false;
}

void MVWeb::refuseNoClick(const std::string& url) {
  if (limitsOf(*this).noClickLines_.allow()) sendWindowEvent(windowevent::kNoClick, url);
}

void MVWeb::refuseDownload(const std::string& why) {
  if (limitsOf(*this).downloadLines_.allow()) sendWindowEvent(windowevent::kDownloadFailed, why);
}

GtkWidget* MVWeb::createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* opener = static_cast<MVWeb*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool clicked = webkit_navigation_action_is_user_gesture(action);
  // Which frame asked, the engine does not say here; the page guard does
  // for window.open in a console document. Links, forms and named targets
  // of any frame, and window.open of a document not on the console, need
  // the person's click; the browser or the mail program always does.
  bool console = opener->ownOpening_ && opener->onConsole();
  opener->ownOpening_ = false;  // one window a call
  NavigationAnswer answer = decideNewWindow(url, webState().windowOrigin);
  if (!clicked && (answer == NavigationAnswer::System || !console)) {
    opener->refuseNoClick(url);
    return nullptr;
  }
  if (answer == NavigationAnswer::System) {
    if (opener->pageMayOpen()) openWithSystem(url);
    return nullptr;
  }
  // A click may be spent on many windows at once (twenty named targets).
  if (!console && !limitsOf(*opener).popupsAllowed_.allow()) {
    sendWindowEvent(windowevent::kPageBurst, "popup dropped");
    return nullptr;
  }
  std::unique_ptr<MVWeb> popup = initPopup(opener->web_);
  popup->openedByClick_ = clicked;
  // Not taken to the front without the person.
  if (!clicked) gtk_window_set_focus_on_map(popup->window_, FALSE);
  GtkWidget* view = GTK_WIDGET(popup->web_);
  webState().popupWebs.push_back(std::move(popup));
  updateActivationPolicy();
  return view;
}

void MVWeb::readyToShow(WebKitWebView*, gpointer self) {
  auto* popup = static_cast<MVWeb*>(self);
  placePopup(popup->window_, webkit_web_view_get_window_properties(popup->web_), webState().mainWeb.get());
  popup->showTitle();
  gtk_widget_show(GTK_WIDGET(popup->window_));
  if (popup->openedByClick_) popup->presentNow();
  updateActivationPolicy();
  sendWindowEvent(windowevent::kPopup, "");
}

void MVWeb::webViewDidClose(WebKitWebView*, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  if (web->popup_ && web->window_) gtk_widget_destroy(GTK_WIDGET(web->window_));
}

void MVWeb::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  if (event == WEBKIT_LOAD_STARTED) web->loadFailed_ = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    web->ownOpening_ = false;  // the guard spoke of the document before
    web->committedOrigin_ = securityOriginText(currentAddress(view));
    web->showTitle();
  }
  // A failed load finishes too; only a page that arrived counts as loaded.
  if (event == WEBKIT_LOAD_FINISHED && !web->loadFailed_) {
    if (!web->popup_ && web->onConsole()) warmCapture(view);
    sendWindowEvent(windowevent::kLoaded, currentAddress(view));
  }
  if (event == WEBKIT_LOAD_FINISHED) returnFreedMemory();
}

gboolean MVWeb::loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self) {
  return static_cast<MVWeb*>(self)->pageFailed(event, uri, error);
}

void MVWeb::toggleFullScreen() {
  if (!window_) return;
  if (fullscreen_) {
    gtk_window_unfullscreen(window_);
  } else {
    gtk_window_fullscreen(window_);
  }
}

}  // namespace mv::native
