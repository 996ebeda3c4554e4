#include "native/console/websettings.h"

#include <malloc.h>

#include "faces/windoweventnames.h"
#include "native/console/bridgescript.h"
#include "native/console/downloads/downloads.h"
#include "native/console/guardfolder.h"
#include "native/console/micwatch.h"
#include "native/console/privatedata.h"
#include "native/console/webext/guardwire.h"
#include "native/console/websandbox.h"
#include "native/console/windowside.h"
#include "native/console/windowstate.h"
#include "native/glibptr.h"
#include "native/gtkstart.h"

namespace mv::native {

namespace {

guint64 guardedPage = 0;  // the main window's page, whose requests the guard watches

// Each new page process tells its guard the console's origin and which page
// is the main window's.
void handOverToGuard(WebKitWebContext* context, gpointer) {
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(guardwire::kInitType, webState().windowOrigin.c_str(), guardedPage));
}

// The console's context over data; the engine's page and memory caches off.
WebKitWebContext* newConsoleContext(WebKitWebsiteDataManager* data) {
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The browser model keeps pages left behind (the back-forward cache),
  // resources no page uses any more and a disk cache; the console, one page
  // of one origin, is about as fast without them and a good deal smaller.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// One context for every window, so the console's cookies and storage are
// shared and kept under our own folder across restarts.
WebKitWebContext* consoleContext() {
  static WebKitWebContext* context = nullptr;
  if (context) return context;
  settleAccessibilityForPages();
  const std::string& support = webState().supportDir;
  GRef<WebKitWebsiteDataManager> data;
  if (support.empty()) {
    data.reset(webkit_website_data_manager_new(nullptr));
  } else {
    PrivateData files = makePrivateData(support + "/WebKit", webState().cacheDir);
    for (const std::string& path : files.narrowed) {
      sendWindowEvent(windowevent::kNarrowed, path + " was open to others; now private");
    }
    data.reset(webkit_website_data_manager_new("base-data-directory", files.data.c_str(), "base-cache-directory",
                                               files.cache.c_str(), nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 files.cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  context = newConsoleContext(data.get());
  data.reset();
  // Where the system cannot run the sandbox, the window runs without it
  // and the log says why.
  std::string sandboxOff = startSandbox(context, pageGuardFolder());
  if (!sandboxOff.empty()) sendWindowEvent(windowevent::kSandboxOff, sandboxOff);
  webkit_web_context_set_web_extensions_directory(context, pageGuardFolder().c_str());
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(handOverToGuard), nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  watchDownloads(context);
  // The user's language as the spell checker names it: "de_DE", not "de_DE.UTF-8".
  std::string language = "en_US";
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    std::string candidate = *name;
    if (candidate != "C" && candidate != "POSIX" && candidate.find_first_of(".@") == std::string::npos) {
      language = candidate;
      break;
    }
  }
  const char* spelling[] = {language.c_str(), nullptr};
  webkit_web_context_set_spell_checking_languages(context, spelling);
  return context;
}

// A machine without a GPU render node would composite on the CPU through
// software GL, which costs about a third more memory and buys nothing.
bool hasRenderNode() {
  GDirRef dri(g_dir_open("/dev/dri", 0, nullptr));
  if (!dri) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dri.get())) found = found || g_str_has_prefix(name, "renderD");
  return found;
}

void setFeature(WebKitSettings* settings, const char* identifier, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, on);
    }
  }
  webkit_feature_list_unref(all);
}

GRef<WebKitSettings> consoleSettings(const std::string& version, bool devtools) {
  GRef<WebKitSettings> owned(webkit_settings_new());
  WebKitSettings* settings = owned.get();
  if (!hasRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
  // A link under the pointer would otherwise open a connection to its
  // target, another origin's too, before anything decided on it.
  setFeature(settings, "LinkPreconnect", false);
  // Hold-to-talk records while the window is hidden or covered: the page
  // runs at full speed and may capture without being in front.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  setFeature(settings, "GetUserMediaRequiresFocus", false);
  setFeature(settings, "HiddenPageDOMTimerThrottling", false);
  if (devtools) webkit_settings_set_enable_developer_extras(settings, TRUE);
  std::string agent = webkit_settings_get_user_agent(settings);
  agent += " Mirravel-Desktop/" + version + " (macOS)";
  webkit_settings_set_user_agent(settings, agent.c_str());
  return owned;
}

GRef<WebKitUserContentManager> consoleContent(const std::string& version) {
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  LoopbackValues loopback = loopbackValues();
  std::string source = bridgeScript(webState().windowOrigin, version, loopback.port, loopback.hash);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  // The page's message handler comes from the page guard, which knows the
  // sending frame; see mvweb_messages.cc.
  return content;
}

}  // namespace

WebKitWebView* newMainView(const std::string& version, bool devtools) {
  GRef<WebKitSettings> settings = consoleSettings(version, devtools);
  GRef<WebKitUserContentManager> content = consoleContent(version);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", consoleContext(), "settings",
                                            settings.get(), "user-content-manager", content.get(), nullptr));
  // The status item shows while it records.
  watchMicrophone(view);
  return view;
}

void guardMainPage(WebKitWebView* view) { guardedPage = webkit_web_view_get_page_id(view); }

void returnFreedMemory() { malloc_trim(0); }

}  // namespace mv::native
