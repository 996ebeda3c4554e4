/*
 * Decides whether our shortcut has a key by taking a list of component names to the daemon, one
 * asynchronous call at a time. kdeComponents gives the names in the order to try, checkKdeKey puts
 * them in a shared record, and askNext fetches each name's actions, then the keys of the first
 * that lists ours. What cannot be settled counts as active: a null reply to either call, or no
 * names left.
 */
#include "native/keys/kdeaccel.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/appid.h"
#include "native/glibptr.h"
#include "native/keys/portalwire.h"

namespace mv::native {

namespace {

constexpr char kKdeAccelName[] = "org.kde.kglobalaccel";
constexpr char kKdeAccelPath[] = "/kglobalaccel";
constexpr char kKdeAccelIface[] = "org.kde.KGlobalAccel";

// An action id as the daemon takes it: component, action, and their
// friendly names, which a lookup ignores.
GVariant* kdeActionId(const std::string& component) {
  const gchar* id[] = {component.c_str(), kShortcutId, "", "", nullptr};
  // Copies the strings, so the variant does not depend on component afterwards.
  return g_variant_new("(^as)", id);
}

MethodCall daemonCall(const char* method, const std::string& component, const char* replyType) {
  return {kKdeAccelName, kKdeAccelPath, kKdeAccelIface, method, kdeActionId(component), replyType};
}

// allActionsForComponent's reply ((aas)): whether one of the action ids
// names our shortcut.
bool knowsOurAction(GVariant* reply) {
  GVariantRef actions(g_variant_get_child_value(reply, 0));
  bool known = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, actions.get());
  GVariant* id = nullptr;
  while (g_variant_iter_next(&iter, "@as", &id)) {
    // "@as" hands out a new reference each round, which this releases; the "&s" parts below are
    // borrowed from it.
    GVariantRef owned(id);
    GVariantIter parts;
    g_variant_iter_init(&parts, id);
    const gchar* part = nullptr;
    for (int i = 0; g_variant_iter_next(&parts, "&s", &part); ++i) {
      // Position 1 is the action: in {"token_ab", kShortcutId, "", ""} it matches at i = 1, while
      // the same text as a component, at i = 0, does not count.
      if (i == 1 && std::string_view(part) == kShortcutId) known = true;
    }
  }
  return known;
}

// shortcutKeys' reply ((a(ai))): whether a key sequence has a key.
bool hasActiveKey(GVariant* reply) {
  GVariantRef sequences(g_variant_get_child_value(reply, 0));
  bool active = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, sequences.get());
  GVariant* keys = nullptr;
  while (g_variant_iter_next(&iter, "(@ai)", &keys)) {
    GVariantRef owned(keys);
    GVariantIter each;
    g_variant_iter_init(&each, keys);
    gint32 key = 0;
    while (g_variant_iter_next(&each, "i", &key)) {
      // A zero is an empty slot: [0, 0] has no key, [0, 77] has one, and an empty list has none.
      if (key != 0) active = true;
    }
  }
  return active;
}

// Kept alive by the callbacks that capture it, so it lasts while a reply is awaited.
struct Check {
  std::vector<std::string> components;  // still to ask about
  DaemonCall call;
  std::function<void(bool)> done;
};

void askNext(const std::shared_ptr<Check>& check) {
  if (check->components.empty()) return check->done(true);
  check->call(daemonCall("allActionsForComponent", check->components.front(), "(aas)"), [check](GVariant* actions) {
    if (!actions) return check->done(true);  // no daemon to ask
    if (!knowsOurAction(actions)) {
      // Removed only once its reply is in, so front() is still the component just asked about when
      // shortcutKeys follows.
      check->components.erase(check->components.begin());
      return askNext(check);
    }
    check->call(daemonCall("shortcutKeys", check->components.front(), "(a(ai))"), [check](GVariant* keys) {
      check->done(keys ? hasActiveKey(keys) : true);
    });
  });
}

}  // namespace

std::vector<std::string> kdeComponents(const std::string& sessionPath, bool appIdTaken) {
  // "/a/b/mv7" gives "mv7"; without a slash, rfind's npos plus 1 wraps to 0 and the whole string
  // is the token.
  std::string token = sessionPath.substr(sessionPath.rfind('/') + 1);
  std::vector<std::string> names{"token_" + token, token};
  if (appIdTaken) names.insert(names.begin(), kAppId);
  return names;
}

void checkKdeKey(std::vector<std::string> components, DaemonCall call, std::function<void(bool active)> done) {
  askNext(std::make_shared<Check>(Check{std::move(components), std::move(call), std::move(done)}));
}

}  // namespace mv::native
