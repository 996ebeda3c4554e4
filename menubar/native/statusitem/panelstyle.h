// A panel's own colour from its own style: the background of one CSS/Qt
// style sheet rule (waybar's window#waybar, an LXQt theme's
// #BackgroundWidget) and Xfce's panel settings. Tolerant: anything not
// understood says nothing, so the caller keeps its other hints.
#pragma once

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/statusitem/iconchoice.h"

namespace mv::native {

namespace style_detail {

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A number, optionally with %: 0..255 for a channel, 0..1 for alpha.
inline std::optional<double> number(std::string_view s, double percentOf) {
  s = trim(s);
  bool percent = !s.empty() && s.back() == '%';
  if (percent) s.remove_suffix(1);
  // xfconf writes doubles to 17 digits.
  if (s.empty() || s.size() > 32) return std::nullopt;
  double v = 0, scale = 0;
  for (char c : s) {
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (scale > 0) {
        scale /= 10;
        v += (c - '0') * scale;
      } else {
        v = v * 10 + (c - '0');
      }
    } else {
      return std::nullopt;
    }
  }
  return percent ? v / 100 * percentOf : v;
}

// Removes /* comments */.
inline std::string withoutComments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (size_t i = 0; i < css.size(); ++i) {
    if (css.compare(i, 2, "/*") == 0) {
      size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      out += ' ';
    } else {
      out += css[i];
    }
  }
  return out;
}

// Collapses runs of blanks to one space, for comparing selectors.
inline std::string normalSpaces(std::string_view s) {
  std::string out;
  for (char c : trim(s)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace style_detail

struct Rgba {
  Rgb rgb;
  double alpha = 1;
};

// One colour at the start of text: #rgb, #rrggbb, #rrggbbaa, rgb(), rgba(),
// a few names, or Qt's qlineargradient()/qradialgradient() as the average
// of its stops. Nothing for what depends on a palette or is not a colour.
inline std::optional<Rgba> parseCssColour(std::string_view text) {
  using namespace style_detail;
  text = trim(text);
  if (!text.empty() && text[0] == '#') {
    size_t n = 1;
    while (n < text.size() && hexDigit(text[n]) >= 0) ++n;
    std::string_view hex = text.substr(1, n - 1);
    if (n < text.size() && std::isalnum(static_cast<unsigned char>(text[n]))) return std::nullopt;
    auto pair = [&](size_t i) { return hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]); };
    if (hex.size() == 3) return Rgba{{hexDigit(hex[0]) * 17, hexDigit(hex[1]) * 17, hexDigit(hex[2]) * 17}, 1};
    if (hex.size() == 6) return Rgba{{pair(0), pair(2), pair(4)}, 1};
    if (hex.size() == 8) return Rgba{{pair(0), pair(2), pair(4)}, pair(6) / 255.0};
    return std::nullopt;
  }
  if (startsWithNoCase(text, "rgb")) {
    size_t open = text.find('('), close = text.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view args = text.substr(open + 1, close - open - 1);
    std::vector<double> parts;
    while (parts.size() < 5) {
      size_t comma = args.find(',');
      auto v = number(args.substr(0, comma), parts.size() < 3 ? 255 : 1);
      if (!v) return std::nullopt;
      parts.push_back(*v);
      if (comma == std::string_view::npos) break;
      args.remove_prefix(comma + 1);
    }
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    for (int i = 0; i < 3; ++i)
      if (parts[i] > 255) return std::nullopt;
    double alpha = parts.size() == 4 ? parts[3] : 1;
    if (alpha > 1) return std::nullopt;
    return Rgba{
        {static_cast<int>(parts[0] + 0.5), static_cast<int>(parts[1] + 0.5), static_cast<int>(parts[2] + 0.5)},
        alpha};
  }
  if (startsWithNoCase(text, "qlineargradient") || startsWithNoCase(text, "qradialgradient") ||
      startsWithNoCase(text, "qconicalgradient")) {
    double r = 0, g = 0, b = 0, a = 0;
    int stops = 0;
    for (size_t at = text.find("stop:"); at != std::string_view::npos; at = text.find("stop:", at + 5)) {
      std::string_view rest = trim(text.substr(at + 5));
      size_t space = rest.find_first_of(" \t");
      if (space == std::string_view::npos) return std::nullopt;
      auto c = parseCssColour(rest.substr(space));
      if (!c) return std::nullopt;
      r += c->rgb.r, g += c->rgb.g, b += c->rgb.b, a += c->alpha;
      ++stops;
    }
    if (stops == 0) return std::nullopt;
    return Rgba{
        {static_cast<int>(r / stops + 0.5), static_cast<int>(g / stops + 0.5), static_cast<int>(b / stops + 0.5)},
        a / stops};
  }
  struct Named {
    std::string_view name;
    Rgba colour;
  };
  for (const Named& n : {Named{"black", {{0, 0, 0}, 1}}, Named{"white", {{255, 255, 255}, 1}},
                         Named{"transparent", {{0, 0, 0}, 0}}}) {
    if (startsWithNoCase(text, n.name) &&
        (text.size() == n.name.size() || !std::isalnum(static_cast<unsigned char>(text[n.name.size()]))))
      return n.colour;
  }
  return std::nullopt;
}

// The background colour the rule for selector gives (the last background
// or background-color in it that is a colour), where it is opaque enough
// to say what the panel looks like. A background naming a GTK colour
// (@name) takes it from the sheet's @define-color.
inline std::optional<Rgb> ruleBackground(std::string_view sheet, std::string_view selector) {
  using namespace style_detail;
  const std::string css = withoutComments(sheet);
  const std::string wanted = normalSpaces(selector);
  std::map<std::string, std::string, std::less<>> defined;
  std::optional<Rgba> found;
  size_t at = 0;
  while (at < css.size()) {
    size_t open = css.find('{', at);
    if (open == std::string::npos) break;
    size_t close = css.find('}', open);
    if (close == std::string::npos) break;
    std::string_view head(css.data() + at, open - at);
    // @define-color lines sit between rules, before the next selector.
    for (size_t d = head.find("@define-color"); d != std::string_view::npos;
         d = head.find("@define-color", d + 1)) {
      std::string_view rest = trim(head.substr(d + 13));
      size_t space = rest.find_first_of(" \t"), semi = rest.find(';');
      if (space == std::string_view::npos || semi == std::string_view::npos || semi < space) continue;
      defined[std::string(rest.substr(0, space))] = std::string(trim(rest.substr(space, semi - space)));
    }
    size_t lastSemi = head.rfind(';');
    if (lastSemi != std::string_view::npos) head.remove_prefix(lastSemi + 1);
    bool matches = false;
    for (size_t s = 0; s <= head.size();) {
      size_t comma = head.find(',', s);
      if (comma == std::string_view::npos) comma = head.size();
      if (normalSpaces(head.substr(s, comma - s)) == wanted) matches = true;
      s = comma + 1;
    }
    if (matches) {
      std::string_view body(css.data() + open + 1, close - open - 1);
      // Gradients hold commas and colons but no semicolons.
      for (size_t d = 0; d < body.size();) {
        size_t semi = body.find(';', d);
        if (semi == std::string_view::npos) semi = body.size();
        std::string_view decl = body.substr(d, semi - d);
        d = semi + 1;
        size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = normalSpaces(decl.substr(0, colon));
        if (name != "background" && name != "background-color") continue;
        std::string_view value = trim(decl.substr(colon + 1));
        std::string named;
        if (!value.empty() && value[0] == '@') {
          size_t end = 1;
          while (end < value.size() &&
                 (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_' || value[end] == '-'))
            ++end;
          auto it = defined.find(value.substr(1, end - 1));
          if (it == defined.end()) continue;
          named = it->second;
          value = named;
        }
        if (auto c = parseCssColour(value)) found = c;
      }
    }
    at = close + 1;
  }
  // A panel mostly see-through shows what is behind it, which nothing says.
  if (!found || found->alpha < 0.5) return std::nullopt;
  return found->rgb;
}

// Xfce's panel settings as path → value (arrays as their items joined by
// ';', numbers as text), from xfconf or its channel file.
using XfconfValues = std::map<std::string, std::string, std::less<>>;

struct XfcePanelStyle {
  bool darkMode = false;
  std::optional<Rgb> background;  // a panel's own solid colour
};

inline std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size() && !s.empty()) {
    size_t semi = s.find(';', at);
    if (semi == std::string_view::npos) semi = s.size();
    out.emplace_back(style_detail::trim(s.substr(at, semi - at)));
    at = semi + 1;
  }
  return out;
}

// The style of the panel holding the notification area (else the first).
inline XfcePanelStyle xfcePanelStyle(const XfconfValues& v) {
  XfcePanelStyle out;
  auto get = [&](const std::string& key) -> std::string_view {
    auto it = v.find(key);
    return it == v.end() ? std::string_view() : std::string_view(it->second);
  };
  out.darkMode = get("/panels/dark-mode") == "true";
  std::vector<std::string> panels = splitList(get("/panels"));
  std::string chosen = panels.empty() ? std::string() : panels.front();
  for (const std::string& panel : panels) {
    for (const std::string& plugin : splitList(get("/panels/panel-" + panel + "/plugin-ids"))) {
      std::string_view kind = get("/plugins/plugin-" + plugin);
      if (kind == "systray" || kind == "statusnotifier") chosen = panel;
    }
  }
  if (chosen.empty()) return out;
  const std::string base = "/panels/panel-" + chosen;
  if (get(base + "/background-style") != "1") return out;
  std::vector<std::string> rgba = splitList(get(base + "/background-rgba"));
  if (rgba.size() != 4) return out;
  double parts[4];
  for (int i = 0; i < 4; ++i) {
    auto n = style_detail::number(rgba[i], 1);
    if (!n || *n > 1) return out;
    parts[i] = *n;
  }
  if (parts[3] < 0.5) return out;
  out.background = Rgb{static_cast<int>(parts[0] * 255 + 0.5), static_cast<int>(parts[1] * 255 + 0.5),
                       static_cast<int>(parts[2] * 255 + 0.5)};
  return out;
}

}  // namespace mv::native
