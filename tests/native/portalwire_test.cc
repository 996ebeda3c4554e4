// What the portal's answers say about our shortcut. A bind's results and
// a ShortcutsChanged list read differently where the trigger is missing:
// a desktop that binds without describing the key has bound it, while a
// change that names no key has taken it away.
#include "native/keys/portalwire.h"

#include <gtest/gtest.h>

#include <optional>

#include "native/glibptr.h"

namespace mv::native {
namespace {

// A value in GVariant's text format, of the given type.
GVariantRef parsed(const char* type, const char* text) {
  GVariantRef value(g_variant_parse(G_VARIANT_TYPE(type), text, nullptr, nullptr, nullptr));
  EXPECT_TRUE(value) << text;
  return value;
}

TEST(PortalWire, WhatABindsResultsList) {
  struct Case {
    const char* name;
    const char* results;  // a{sv}
    std::optional<bool> want;
  };
  const Case cases[] = {
      {.name = "no list: the code decides", .results = "@a{sv} {}", .want = std::nullopt},
      {.name = "a list of another type", .results = "{'shortcuts': <['hold-to-talk']>}", .want = std::nullopt},
      {.name = "an empty list", .results = "{'shortcuts': <@a(sa{sv}) []>}", .want = false},
      {.name = "ours with a key",
       .results = "{'shortcuts': <[('hold-to-talk', {'trigger_description': <'Ctrl+Space'>})]>}",
       .want = true},
      {.name = "ours without a key (KDE, another application holds it)",
       .results = "{'shortcuts': <[('hold-to-talk', {'trigger_description': <''>})]>}",
       .want = false},
      {.name = "ours, the key not described",
       .results = "{'shortcuts': <[('hold-to-talk', {'description': <'Hold to talk to Mirravel'>})]>}",
       .want = true},
      {.name = "another shortcut only",
       .results = "{'shortcuts': <[('other', {'trigger_description': <'Ctrl+Space'>})]>}",
       .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GVariantRef results = parsed("a{sv}", c.results);
    ASSERT_TRUE(results);
    EXPECT_EQ(boundIn(results.get()), c.want);
  }
}

TEST(PortalWire, WhetherAChangedListGivesOursAKey) {
  struct Case {
    const char* name;
    const char* list;  // a(sa{sv})
    bool want;
  };
  const Case cases[] = {
      {.name = "ours with a key", .list = "[('hold-to-talk', {'trigger_description': <'Ctrl+Alt+M'>})]", .want = true},
      {.name = "ours with the key taken away", .list = "[('hold-to-talk', {'trigger_description': <''>})]",
       .want = false},
      {.name = "ours, the key not described", .list = "[('hold-to-talk', @a{sv} {})]", .want = false},
      {.name = "another shortcut's key", .list = "[('other', {'trigger_description': <'Ctrl+Alt+M'>})]",
       .want = false},
      {.name = "nothing", .list = "@a(sa{sv}) []", .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GVariantRef list = parsed("a(sa{sv})", c.list);
    ASSERT_TRUE(list);
    EXPECT_EQ(triggerIn(list.get()), c.want);
  }
}

}  // namespace
}  // namespace mv::native
