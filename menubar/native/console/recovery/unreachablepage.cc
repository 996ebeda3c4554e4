#include "native/console/recovery/unreachablepage.h"

#include <nlohmann/json.hpp>

#include "base/html.h"

namespace mv::native {

std::string escapeAttribute(const std::string& text) { return escapeMarkup(text); }

std::string unreachablePage(const std::string& home, const FaceTexts& texts) {
  // Element 0 of a one-element array: the handler reads the address whole.
  std::string address =
      nlohmann::json::array({home}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
         "<body style=\"font:15px -apple-system,sans-serif;background:#13111a;color:#eee;display:flex;"
         "align-items:center;justify-content:center;height:90vh;text-align:center\"><div>"
         "<h2>Mirravel can\u2019t be reached</h2>"
         "<p style=\"color:#aaa\">" +
         escapeMarkup(texts.unreachableHint) +
         "</p>"
         "<button style=\"font:inherit;padding:8px 18px;border-radius:8px;border:0;background:#5e6ad2;color:#fff;"
         "font-weight:600\" onclick=\"location.href=" +
         escapeAttribute(address) + "[0]\">Try again</button></div></body></html>";
}

}  // namespace mv::native
