/*
 * Builds the part of the console page that leads out of it, and serves the addresses its links
 * point to. The HTML fragment is spliced into the page by console_page.cc; its script then runs in
 * the browser and fills in the links that depend on host and port. The /nav/ handlers keep nothing
 * between requests: the query string alone decides name and header. httplib tries GET handlers in
 * the order they were added, so these routes must be registered before the catch-all in
 * ConsoleHttp::start, or the console page would answer in their place.
 */
#include "console_nav.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace devhub {

namespace {

// RFC 5987: every byte but the unreserved ones as %XX, so any name (slashes, dots, control
// characters, a very long one) reaches the browser exactly as the test asked.
std::string percentEncoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char is undefined for isalnum and would turn c >>
  // 4 into a negative index.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: '/' is 0x2F, so 2 and 15 pick '2' and 'F' and give "%2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

const std::string& navigationSectionHtml() {
  // The other origin is the same server under its other loopback name.
  static const std::string html = R"HTML(
<section id="navigation">
<h2>Leaving the page</h2>
<ul>
  <li><a id="nav-foreign" href="/">This page on another origin</a></li>
  <li><a id="nav-mailto" href="mailto:someone@example.com?subject=Hello">Write an e-mail</a></li>
  <li><a id="nav-tel" href="tel:+15550100">Call a number</a> (nothing happens)</li>
  <li><a id="nav-popup" href="/popup" target="_blank">This console in a new window</a></li>
  <li><a id="nav-foreign-popup" href="/" target="_blank">Another origin in a new window</a></li>
  <li><button id="nav-open" type="button">window.open a popup</button>
      <button id="nav-open-sized" type="button">window.open a 500 by 400 popup</button>
      <button id="nav-close" type="button">window.close() this window</button></li>
  <li><a id="nav-attachment" href="/nav/file?name=report.pdf">Download report.pdf (attachment)</a></li>
  <li><a id="nav-unviewable" href="/nav/unviewable">A type the window cannot show</a></li>
  <li><a id="nav-download-attr" href="/nav/plain.txt" download="plain.txt">A link marked as a download</a></li>
</ul>
<h3>Keys</h3>
<p><label><input id="nav-keep-keys" type="checkbox"> Keep Ctrl+R, Ctrl+Z and Ctrl+0 for this page</label></p>
<textarea id="nav-editor" rows="3" cols="40">Type here, then Ctrl+Z</textarea>
<dl><dt>Keys seen by the page</dt><dd id="nav-keys">none</dd></dl>
<script>
(function () {
  var other = location.hostname === 'localhost' ? '127.0.0.1' : 'localhost';
  var foreign = location.protocol + '//' + other + ':' + location.port + '/';
  document.getElementById('nav-foreign').href = foreign;
  document.getElementById('nav-foreign-popup').href = foreign;
  document.getElementById('nav-open').onclick = function () { window.open('/popup'); };
  document.getElementById('nav-open-sized').onclick = function () {
    window.open('/popup', '', 'width=500,height=400');
  };
  document.getElementById('nav-close').onclick = function () { window.close(); };
  var seen = [];
  window.mvNavKeys = seen;
  document.addEventListener('keydown', function (e) {
    if (!e.ctrlKey && !e.metaKey) return;
    seen.push((e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key);
    document.getElementById('nav-keys').textContent = seen.join(' ');
    var keep = document.getElementById('nav-keep-keys').checked;
    if (keep && ['r', 'z', '0'].indexOf(e.key.toLowerCase()) >= 0) e.preventDefault();
  });
})();
</script>
</section>
)HTML";
  return html;
}

void addNavigationRoutes(httplib::Server& server) {
  // An attachment under the name in ?name= (default "report.pdf").
  server.Get("/nav/file", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.has_param("name") ? req.get_param_value("name") : "report.pdf";
    // With ?bare the header carries no file name, so the browser must find one itself. Otherwise
    // name=a/b gives filename*=UTF-8''a%2Fb.
    std::string disposition = req.has_param("bare") ? "ATTACHMENT" : "ATTACHMENT; filename*=UTF-8''" + percentEncoded(name);
    res.set_header("Content-Disposition", disposition);
    res.set_header("Cache-Control", "no-store");
    res.set_content("content of " + name + "\n", "text/plain; charset=utf-8");
  });
  // An attachment that keeps coming for a minute, a block every 50 ms, or
  // until the client goes: a download that is still running when asked.
  server.Get("/nav/slow", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.has_param("name") ? req.get_param_value("name") : "slow.bin";
    res.set_header("Content-Disposition", "ATTACHMENT; filename*=UTF-8''" + percentEncoded(name));
    res.set_header("Cache-Control", "no-store");
    // Chunked, so no Content-Length is sent and the client cannot tell how much is still to come.
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      std::string block(16384, 's');
      // 1200 blocks with 50 ms between them make the 60 seconds, and 19,660,800 bytes in total.
      for (int i = 0; i < 1200; ++i) {
        // A failed write means the client has gone; returning false drops the connection and frees
        // the handler's thread early.
        if (!sink.write(block.data(), block.size())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Sends the closing chunk. Without it httplib would call the provider again and the download
      // would start another round.
      sink.done();
      return true;
    });
  });
  server.Get("/nav/unviewable", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content("not for showing\n", "application/x-mirravel-unviewable");
  });
  server.Get("/nav/plain.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content("plain text\n", "text/plain; charset=utf-8");
  });
}

}  // namespace devhub
