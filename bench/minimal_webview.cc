// The yardstick for the console window: one GTK window holding one web view
// with WebKit's defaults, and nothing else. Prints "loaded <seconds>" once the
// page at argv[1] has loaded, counted from the process's start, then runs on.
// The page may open popups (each a related view in a window of its own, gone
// when the page closes it). Each line on stdin is the body of an async
// script function run in the page; its answer comes back as "result <json>".
// With "--hidden" after the address, the window is hidden (gtk_widget_hide)
// once the page has loaded: the yardstick for the hidden console.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// When the kernel started this process, in seconds on the boot clock, so
// the time spent in exec and the dynamic loader counts too.
double processStartSeconds() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it do not.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // starttime is field 22; the text after ')' begins at field 3.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double bootClockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool hideOnLoad = false;

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer startSeconds) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %.3f\n", bootClockSeconds() - *static_cast<double*>(startSeconds));
  std::fflush(stdout);
  if (hideOnLoad) gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// A failed load still ends in WEBKIT_LOAD_FINISHED; say so, or an error
// page would pass for the console.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "load failed: %s: %s\n", uri, error->message);
  return FALSE;
}

gboolean onPopupClose(WebKitWebView* popup, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(popup)));
  return TRUE;
}

void onReadyToShow(WebKitWebView* popup, gpointer) { gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(popup))); }

GtkWidget* onCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  GtkWidget* popup = webkit_web_view_new_with_related_view(opener);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 820);
  gtk_container_add(GTK_CONTAINER(window), popup);
  g_signal_connect(popup, "close", G_CALLBACK(onPopupClose), nullptr);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(onReadyToShow), nullptr);
  return popup;
}

void onScriptDone(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::printf("result error %s\n", error->message);
    g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("result %s\n", json ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
}

gboolean onCommand(GIOChannel* input, GIOCondition, gpointer view) {
  char* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(input, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (line && length > 1) {
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), line, -1, nullptr, nullptr, nullptr,
                                                   nullptr, onScriptDone, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  double startSeconds = processStartSeconds();
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [--hidden]\n", argv[0]);
    return 2;
  }
  hideOnLoad = argc > 2 && std::string(argv[2]) == "--hidden";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 840);
  GtkWidget* view = webkit_web_view_new();
  // As the console allows: a page's script may open popups.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                TRUE);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, onCommand, view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &startSeconds);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
}
