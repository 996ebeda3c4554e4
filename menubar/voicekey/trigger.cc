/*
 * Writes a Key as a trigger string for the desktop: modifier prefixes followed by a key symbol.
 * symbolOf derives the symbol from the shape of the name where it can and looks up the rest in
 * kSymbols.
 */
#include "voicekey/trigger.h"

#include <utility>

namespace mv::voicekey {

namespace {

// Key names that are not the key symbol's own name; letters and digits
// are the symbol's text (a, 1), function keys keep theirs (F5).
constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
    {"Equal", "equal"},          {"Minus", "minus"},           {"BracketRight", "bracketright"},
    {"BracketLeft", "bracketleft"}, {"Quote", "apostrophe"},    {"Semicolon", "semicolon"},
    {"Backslash", "backslash"},  {"Comma", "comma"},           {"Slash", "slash"},
    {"Period", "period"},        {"Backquote", "grave"},       {"Enter", "Return"},
    {"Tab", "Tab"},              {"Space", "space"},           {"Backspace", "BackSpace"},
    {"Escape", "Escape"},        {"NumpadDecimal", "KP_Decimal"}, {"NumpadMultiply", "KP_Multiply"},
    {"NumpadAdd", "KP_Add"},     {"NumpadDivide", "KP_Divide"}, {"NumpadEnter", "KP_Enter"},
    {"NumpadSubtract", "KP_Subtract"}, {"ScrollLock", "Scroll_Lock"}, {"Pause", "Pause"},
    {"Insert", "Insert"},        {"Home", "Home"},             {"PageUp", "Page_Up"},
    {"Delete", "Delete"},        {"End", "End"},               {"PageDown", "Page_Down"},
    {"ArrowLeft", "Left"},       {"ArrowRight", "Right"},      {"ArrowDown", "Down"},
    {"ArrowUp", "Up"},
};

std::string symbolOf(std::string_view name) {
  // Names outside the key code table stop here, so the shape tests below see known names only and
  // name[0] always exists.
  if (!Code(name).second) return {};
  // KeyA gives 'A' - 'A' + 'a', that is "a".
  if (name.size() == 4 && name.substr(0, 3) == "Key") return std::string(1, static_cast<char>(name[3] - 'A' + 'a'));
  if (name.size() == 6 && name.substr(0, 5) == "Digit") return std::string(1, name[5]);
  // The length keeps this to the keypad digits: Numpad5 becomes KP_5, while NumpadAdd is longer
  // and is found in kSymbols.
  if (name.size() == 7 && name.substr(0, 6) == "Numpad") return "KP_" + std::string(1, name[6]);
  // Covers F1 to F20, the only names in the code table that begin with F.
  if (name[0] == 'F' && name.size() <= 3) return std::string(name);
  for (const auto& [key, symbol] : kSymbols) {
    if (key == name) return std::string(symbol);
  }
  return {};
}

}  // namespace

std::string DesktopTrigger(const Key& key) {
  std::string symbol = symbolOf(key.Code);
  // A key without a symbol gives an empty string rather than bare modifiers, so callers can test
  // for empty.
  if (symbol.empty()) return {};
  std::string trigger;
  // The prefixes come in a fixed order, so equal keys give equal strings: KeyA with Shift and Ctrl
  // becomes CTRL+SHIFT+a.
  if (key.Ctrl) trigger += "CTRL+";
  if (key.Alt) trigger += "ALT+";
  if (key.Shift) trigger += "SHIFT+";
  if (key.Meta) trigger += "LOGO+";
  return trigger + symbol;
}

}  // namespace mv::voicekey
