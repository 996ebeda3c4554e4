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
  var state = { lastKey: null, keyCalls: 0, lastConfig: null, configCalls: 0, recordings: [] };
  var lastConfigText = null;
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
    var last = state.recordings[state.recordings.length - 1];
    show('voice-heard', last ? asText(last) : 'nothing yet');
    report(b);
  }
  // Tells the hub what the page sees, for whoever watches from outside the window.
  function report(b) {
    var seen = {
      bridge: !!b, platform: b ? b.platform : null, path: location.pathname, hash: location.hash,
      lastKey: state.lastKey, keyCalls: state.keyCalls, config: state.lastConfig, configCalls: state.configCalls,
      recordings: state.recordings
    };
    try {
      fetch('/dev/seen', { method: 'POST', body: JSON.stringify(seen) }).catch(function () {});
    } catch (e) {}
  }

  // Hold-to-talk: records from the microphone while the key is held and
  // keeps what it heard. Times are milliseconds after the key went down;
  // levels are root mean squares of 10 ms looks at the signal (0 to 1).
  var kSpeech = 0.01;
  var audio = null;
  var current = null;
  function startRecording() {
    var rec = { downAt: performance.timeOrigin + performance.now(), startMs: null, firstSpeechMs: null, durationMs: null, level: 0, peak: 0,
                error: null };
    var t0 = performance.now();
    var sum = 0, looks = 0, stream = null, timer = null, source = null;
    current = rec;
    function finish(error) {
      if (rec.durationMs !== null) return;
      if (timer) clearInterval(timer);
      if (source) source.disconnect();
      if (stream) stream.getTracks().forEach(function (t) { t.stop(); });
      rec.durationMs = Math.round(performance.now() - t0);
      rec.level = looks ? Math.sqrt(sum / looks) : 0;
      rec.audio = audio ? audio.state : null;
      rec.muted = stream ? stream.getAudioTracks().some(function (t) { return t.muted; }) : null;
      if (error && !rec.error) rec.error = error;
      if (current === rec) current = null;
      state.recordings.push(rec);
      render();
    }
    rec.stop = function () { finish(rec.startMs === null && !rec.error ? 'released before the microphone' : null); };
    navigator.mediaDevices.getUserMedia({ audio: true }).then(function (s) {
      stream = s;
      if (rec.durationMs !== null) { s.getTracks().forEach(function (t) { t.stop(); }); return; }
      rec.startMs = Math.round(performance.now() - t0);
      audio = audio || new AudioContext();
      if (audio.state !== 'running') audio.resume();
      source = audio.createMediaStreamSource(s);
      var analyser = audio.createAnalyser();
      analyser.fftSize = 512;
      source.connect(analyser);
      var frame = new Float32Array(analyser.fftSize);
      s.getTracks().forEach(function (t) { t.onended = function () { finish('the microphone went away'); }; });
      timer = setInterval(function () {
        analyser.getFloatTimeDomainData(frame);
        var sq = 0;
        for (var i = 0; i < frame.length; i++) sq += frame[i] * frame[i];
        var rms = Math.sqrt(sq / frame.length);
        sum += rms * rms;
        looks += 1;
        if (rms > rec.peak) rec.peak = rms;
        if (rms > kSpeech && rec.firstSpeechMs === null) rec.firstSpeechMs = Math.round(performance.now() - t0);
      }, 10);
    }, function (e) { finish(e.name || String(e)); });
  }

  window.mvDesktopVoice = {
    key: function (dir) {
      state.lastKey = String(dir);
      state.keyCalls += 1;
      if (state.lastKey === 'down' && !current) startRecording();
      if (state.lastKey === 'up' && current) current.stop();
      render();
    },
    // The companion passes the settings at every poll, mostly unchanged: only
    // a change is drawn and reported, as the console itself would, so a
    // hidden page does no work between holds.
    config: function (raw) {
      state.configCalls += 1;
      var text = asText(raw);
      if (text === lastConfigText) return;
      lastConfigText = text;
      state.lastConfig = raw;
      render();
    }
  };
  document.addEventListener('DOMContentLoaded', render);
  window.addEventListener('hashchange', render);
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
  <dt>Settings calls (counted at the last change)</dt><dd id="voice-config-calls">0</dd>
  <dt>Last recording (hold the voice key)</dt><dd id="voice-heard">nothing yet</dd>
</dl>
)HTML" + navigationSectionHtml() + R"HTML(
<!-- Page messages, panels and permissions: what the window answers for a page. -->
<h2>Messages, panels and permissions</h2>
<p>
  <button onclick="mvDevPage.notify()">Notification</button>
  <button onclick="mvDevPage.ask('alert')">Alert</button>
  <button onclick="mvDevPage.ask('confirm')">Confirm</button>
  <button onclick="mvDevPage.ask('prompt')">Prompt</button>
  <button onclick="mvDevPage.camera()">Camera and microphone</button>
</p>
<p><label>Files <input type="file" id="page-files" multiple onchange="mvDevPage.chosen(this)"></label></p>
<p>
  <button onclick="mvDevPage.foreignFrame()">Frame from another origin</button>
  <button onclick="mvDevPage.foreignPopup()">Popup on another origin</button>
  (each posts to the bridge and asks for the camera: the desktop must ignore the one and refuse the other)
</p>
<dl>
  <dt>Last answer</dt><dd id="page-answer">none</dd>
  <dt>Posts from the other origin</dt><dd id="page-foreign-posts">0</dd>
  <dt>The other origin's camera</dt><dd id="page-foreign-camera">not asked</dd>
</dl>
<div id="page-frames"></div>
<script>
(function () {
  var page = { answer: null, foreignPosts: 0, foreignCamera: null };
  window.mvDevPage = page;
  function show(id, text) { document.getElementById(id).textContent = String(text); }
  function answer(value) { page.answer = value; show('page-answer', JSON.stringify(value)); }
  // The same server under its other loopback name is another origin.
  function foreignURL() {
    var host = location.hostname === 'localhost' ? '127.0.0.1' : 'localhost';
    return location.protocol + '//' + host + ':' + location.port + '/dev/foreign';
  }
  page.notify = function () { new Notification('Mirravel (development)', { body: 'A notification from the page' }); };
  page.ask = function (kind) {
    if (kind === 'alert') { alert('An alert from the page'); answer('alert closed'); }
    if (kind === 'confirm') answer(confirm('Confirm this?'));
    if (kind === 'prompt') answer(prompt('Your name?', 'Ada'));
  };
  page.chosen = function (input) {
    answer(Array.prototype.map.call(input.files, function (f) { return f.name; }));
  };
  page.camera = function () {
    return navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then(function (stream) {
      stream.getTracks().forEach(function (t) { t.stop(); });
      answer('granted');
    }, function (e) { answer(e.name); });
  };
  page.foreignFrame = function () {
    var frame = document.createElement('iframe');
    frame.src = foreignURL();
    frame.allow = 'camera; microphone';
    document.getElementById('page-frames').appendChild(frame);
  };
  page.foreignPopup = function () {
    var popup = window.open('');
    if (popup) popup.location = foreignURL();
  };
  window.addEventListener('message', function (e) {
    if (e.data === 'mirravel-foreign-posted') show('page-foreign-posts', ++page.foreignPosts);
    if (typeof e.data === 'string' && e.data.indexOf('mirravel-foreign-camera:') === 0) {
      page.foreignCamera = e.data.slice(24);
      show('page-foreign-camera', page.foreignCamera);
    }
  });
})();
</script>
</body>
</html>
)HTML";
  return page;
}

const std::string& foreignPageHtml() {
  static const std::string page = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Another origin</title>
</head>
<body>
<p>A page on another origin inside or beside the console. It has posted to the desktop bridge and asked for
the camera: the desktop ignores the first and refuses the second.</p>
<p>Camera: <span id="camera">asking</span></p>
<script>
(function () {
  var to = window.opener || window.parent;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.mirravelDesktop;
  if (bridge) {
    bridge.postMessage({ notify: { title: 'From another origin', body: location.origin } });
    bridge.postMessage({ open: 'https://example.com/from-another-origin' });
  }
  to.postMessage('mirravel-foreign-posted', '*');
  function tell(result) {
    document.getElementById('camera').textContent = result;
    to.postMessage('mirravel-foreign-camera:' + result, '*');
  }
  if (!navigator.mediaDevices) return tell('no mediaDevices');
  navigator.mediaDevices.getUserMedia({ video: true }).then(function (stream) {
    stream.getTracks().forEach(function (t) { t.stop(); });
    tell('granted');
  }, function (e) { tell(e.name); });
})();
</script>
</body>
</html>
)HTML";
  return page;
}

}  // namespace devhub
