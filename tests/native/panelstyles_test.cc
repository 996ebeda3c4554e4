// Xfce's channel file read into the properties its panel's style comes from.
#include "native/statusitem/panelstyles.h"

#include <gtest/gtest.h>

namespace {

// As xfconfd writes it, a panel with its own colour and the tray on it.
constexpr char kChannel[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
      <property name="background-rgba" type="array">
        <value type="double" value="0.90000000000000002"/>
        <value type="double" value="0.90000000000000002"/>
        <value type="double" value="0.90000000000000002"/>
        <value type="double" value="1"/>
      </property>
      <property name="background-style" type="uint" value="1"/>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

// Keys are the nested property names joined by slashes, without the channel's own name, and every
// value stays text until xfcePanelStyle reads the map.
TEST(StatusItemPanelStyle, XfceChannelFileGivesThePanelsProperties) {
  auto values = mv::native::parseXfconfChannel(kChannel);
  ASSERT_TRUE(values);
  // An array of one value has no separator, and the properties nested inside it add nothing to its
  // text.
  EXPECT_EQ(values->at("/panels"), "1");
  EXPECT_EQ(values->at("/panels/dark-mode"), "true");
  // Several values are joined with semicolons in file order.
  EXPECT_EQ(values->at("/panels/panel-1/plugin-ids"), "1;2");
  EXPECT_EQ(values->at("/plugins/plugin-2"), "systray");
  EXPECT_EQ(values->count("/panels/panel-1"), 0u);  // empty: no value of its own
  mv::native::XfcePanelStyle style = mv::native::xfcePanelStyle(*values);
  EXPECT_TRUE(style.darkMode);
  ASSERT_TRUE(style.background);
  // 0.9 * 255 is 229.5, so the channel must be rounded up; cutting the fraction off would give
  // 229.
  EXPECT_EQ(style.background->r, 230);
}

TEST(StatusItemPanelStyle, AChannelFileNotWellFormedIsNothing) {
  // In turn: no root element, elements never closed, bare text with a stray "<", and a property
  // still open when </channel> arrives. The last has a complete property before the error, yet no
  // partial map may come back.
  for (const char* text : {"", "<channel><property name=\"panels\" type=\"array\">", "not xml at all <",
                           "<channel><property name=\"a\" value=\"1\"></channel>"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(mv::native::parseXfconfChannel(text));
  }
}

}  // namespace
