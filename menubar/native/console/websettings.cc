#include "native/console/websettings.h"

namespace mv::native {

WebKitWebContext* newConsoleContext(WebKitWebsiteDataManager* data) {
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The browser model keeps every page left behind (the back-forward cache)
  // and resources no page uses any more, which each popup adds to until the
  // engine feels memory pressure; the console needs neither.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace mv::native
