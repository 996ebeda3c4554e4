#include "console_page.h"

#include "console_nav.h"

namespace devhub {

// Everything shown comes from the page's own script through textContent, so nothing needs
// escaping on this side. No external resources: the page must work without a network.
const std::string& consolePageHtml() {
  static const std::string page = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Mirravel console (development)</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 2em; color: #222; }
  dt { font-weight: 600; margin-top: .6em; }
  dd { margin-left: 1.5em; font-family: monospace; white-space: pre-wrap; word-break: break-all; }
</style>
<script>
// Defined in the head: the desktop may call in before the body exists.
(function () {
  var state = { lastKey: null, keyCalls: 0, lastConfig: null, configCalls: 0 };
  window.mvDevConsole = state;

  function show(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = String(text);
  }
  function asText(value) {
    if (typeof value === 'string') return value;
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }
  function bridge() {
    var b = window.mirravelDesktop;
    return (typeof b === 'object' && b !== null) ? b : null;
  }
  function render() {
    var b = bridge();
    show('bridge', b ? 'present' : 'absent');
    show('platform', b ? asText(b.platform) : '-');
    show('version', b ? asText(b.version) : '-');
    var lb = b ? b.lb : null;
    show('lb', (typeof lb === 'object' && lb !== null)
      ? 'port ' + asText(lb.port) + ', hash ' + asText(lb.hash) : 'none');
    show('path', location.pathname);
    show('voice-key', state.lastKey === null ? 'none' : state.lastKey);
    show('voice-key-calls', state.keyCalls);
    show('voice-config', state.lastConfig === null ? 'none' : asText(state.lastConfig));
    show('voice-config-calls', state.configCalls);
  }

  window.mvDesktopVoice = {
    key: function (dir) {
      state.lastKey = String(dir);
      state.keyCalls += 1;
      render();
    },
    config: function (raw) {
      state.lastConfig = raw;
      state.configCalls += 1;
      render();
    }
  };
  document.addEventListener('DOMContentLoaded', render);
})();
</script>
</head>
<body>
<h1>Mirravel console (development)</h1>
<p>This page stands in for the web console. It shows what the desktop bridge gives it.</p>
<h2>Desktop bridge</h2>
<dl>
  <dt>Bridge</dt><dd id="bridge">absent</dd>
  <dt>Platform</dt><dd id="platform">-</dd>
  <dt>Version</dt><dd id="version">-</dd>
  <dt>Sign-in hand-over listener</dt><dd id="lb">none</dd>
  <dt>Page</dt><dd id="path">/</dd>
</dl>
<h2>Voice</h2>
<dl>
  <dt>Last key</dt><dd id="voice-key">none</dd>
  <dt>Key calls</dt><dd id="voice-key-calls">0</dd>
  <dt>Settings</dt><dd id="voice-config">none</dd>
  <dt>Settings calls</dt><dd id="voice-config-calls">0</dd>
</dl>
)HTML" + navigationSectionHtml() + R"HTML(
</body>
</html>
)HTML";
  return page;
}

}  // namespace devhub
