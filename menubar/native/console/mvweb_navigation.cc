// The console window's navigation rules on WebKitGTK: every decide-policy
// of a window, main or popup, comes here; the decisions are navpolicy's.
// Main-frame documents of other origins are held back earlier, in the page
// guard (webext/pageguard.cc); what is decided here is the rest, and a
// second line behind it. Credentials are asked for the console only.
#include <libsoup/soup.h>

#include <string>

#include "faces/windoweventnames.h"
#include "native/console/bridgerules.h"
#include "native/console/clickmemory.h"
#include "native/console/mvweb.h"
#include "native/console/navpolicy.h"
#include "native/console/urlorigin.h"
#include "native/console/windowside.h"
#include "native/console/windowstate.h"
#include "native/glibptr.h"

namespace mv::native {

namespace {

NavigationAnswer decideAction(MVWeb& web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              bool popup, std::string& url) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  url = uri ? uri : "";
  rememberStart(url, webkit_navigation_action_is_user_gesture(action));
  NavigationFacts facts;
  facts.url = url;
  facts.popup = popup;
  // A new window has no target frame yet; the create signal decides on it.
  // Other navigations do not tell the main frame from a subframe.
  facts.target = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? TargetFrame::None : TargetFrame::Unknown;
  // WebKitGTK does not tell a link marked as a download (the download
  // attribute) apart here; it turns such a navigation into a download by
  // itself once it is allowed, so markedDownload stays false.
  NavigationAnswer answer = decideNavigation(facts, webState().windowOrigin);
  // Nor does it tell which frame navigates: a frame of another origin
  // pointing itself at a mailto address reaches the mail program only with
  // the person's click. The console's page has the bridge's open for that.
  if (answer == NavigationAnswer::System && !webkit_navigation_action_is_user_gesture(action)) {
    web.refuseNoClick(url);
    return NavigationAnswer::Cancel;
  }
  if (answer == NavigationAnswer::System && !web.pageMayOpen()) return NavigationAnswer::Cancel;
  return answer;
}

NavigationAnswer decideResponseOf(MVWeb& web, WebKitPolicyDecision* decision, bool popup, std::string& url) {
  auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
  const char* uri = webkit_uri_response_get_uri(response);
  url = uri ? uri : "";
  ResponseFacts facts;
  facts.url = url;
  facts.popup = popup;
  facts.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    facts.contentDisposition = disposition ? disposition : "";
  }
  facts.viewable = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
  NavigationAnswer answer = decideResponse(facts, webState().windowOrigin);
  // A download needs the person but in the main window's main frame, and
  // of a file on the console's origin: the engine does not say whose frame
  // asked, and a frame of another origin, or a popup it names as its
  // target, must not fill the Downloads folder. The console's own
  // downloads come to its main frame.
  bool console = !popup && facts.mainFrame && sameOrigin(securityOriginText(url), webState().windowOrigin);
  if (answer == NavigationAnswer::Download && !console && !startedByClick(url)) {
    web.refuseDownload(std::string(popup ? "A popup's" : "A frame's") + " download needs a click in it: " + url);
    return NavigationAnswer::Cancel;
  }
  // Behind the page guard: the main window's page of another origin goes
  // to the browser on the same terms as the address the guard holds back.
  if (answer == NavigationAnswer::System && !startedByClick(url)) {
    web.refuseNoClick(url);
    return NavigationAnswer::Cancel;
  }
  if (answer == NavigationAnswer::System && !web.pageMayOpen()) return NavigationAnswer::Cancel;
  return answer;
}

}  // namespace

gboolean MVWeb::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer self) {
  auto* web = static_cast<MVWeb*>(self);
  bool popup = web->popup_;
  std::string url;
  NavigationAnswer answer = type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE
                                ? decideResponseOf(*web, decision, popup, url)
                                : decideAction(*web, decision, type, popup, url);
  switch (answer) {
    case NavigationAnswer::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationAnswer::Download:
      webkit_policy_decision_download(decision);
      break;
    case NavigationAnswer::System:
      openWithSystem(url);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationAnswer::Cancel:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

gboolean MVWeb::authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;  // the person's own proxy
  // Only the console may ask for credentials; another origin's page or
  // frame never raises the engine's question over the console.
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  GText text(origin ? webkit_security_origin_to_string(origin) : nullptr);
  bool console = text && sameOrigin(text.get(), webState().windowOrigin);
  if (origin) webkit_security_origin_unref(origin);
  if (console) return FALSE;
  // Without credentials the load goes on with the server's own answer.
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

}  // namespace mv::native
