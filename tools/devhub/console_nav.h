#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace devhub {

// The console page's section for leaving the page: links to another origin, mailto and
// tel, new windows, downloads, and a key recorder.
const std::string& navigationSectionHtml();

// Its routes under /nav/: files to download and a type no web view shows.
void addNavigationRoutes(httplib::Server& server);

}  // namespace devhub
