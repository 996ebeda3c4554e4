#include "native/console/websettings.h"

#include <malloc.h>

namespace mv::native {

WebKitWebContext* newConsoleContext(WebKitWebsiteDataManager* data) {
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The browser model keeps pages left behind (the back-forward cache),
  // resources no page uses any more and a disk cache; the console, one page
  // of one origin, is about as fast without them and a good deal smaller.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void returnFreedMemory() { malloc_trim(0); }

}  // namespace mv::native
