// Script panels (alert, confirm, prompt), the file chooser and camera and
// microphone requests. Panels do not hold up the main loop: the page waits
// for its answer, the rest of the companion goes on.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "faces/windoweventnames.h"
#include "native/console/mvweb.h"
#include "native/console/bridgerules.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

// One script panel on screen. Its answer goes back when the panel goes,
// whether by a button or because its window went with its parent.
struct OpenPanel {
  WebKitScriptDialog* dialog = nullptr;
  GtkEntry* field = nullptr;
  bool ok = false;
  std::string text;
};

void panelAnswered(GtkDialog* panel, gint response, gpointer data) {
  auto* open = static_cast<OpenPanel*>(data);
  open->ok = response == GTK_RESPONSE_OK;
  if (open->field) open->text = gtk_entry_get_text(open->field);
  gtk_widget_destroy(GTK_WIDGET(panel));
}

void panelGone(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenPanel*>(data);
  switch (webkit_script_dialog_get_dialog_type(open->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->dialog, open->ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the page's prompt() returns null.
      if (open->ok) webkit_script_dialog_prompt_set_text(open->dialog, open->text.c_str());
      break;
    default:
      break;
  }
  webkit_script_dialog_close(open->dialog);
  webkit_script_dialog_unref(open->dialog);
  delete open;
}

struct OpenChooser {
  WebKitFileChooserRequest* request = nullptr;
  std::vector<std::string> files;
};

void chooserAnswered(GtkDialog* chooser, gint response, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* name = names; name; name = name->next) {
      open->files.emplace_back(static_cast<char*>(name->data));
    }
    g_slist_free_full(names, g_free);
  }
  gtk_widget_destroy(GTK_WIDGET(chooser));
}

void chooserGone(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  if (open->files.empty()) {
    webkit_file_chooser_request_cancel(open->request);
  } else {
    std::vector<const char*> paths;
    for (const std::string& file : open->files) paths.push_back(file.c_str());
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(open->request, paths.data());
  }
  g_object_unref(open->request);
  delete open;
}

std::string currentOrigin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? securityOriginText(uri) : "";
}

}  // namespace

void MVWeb::presentPanel(GtkWindow* panel) {
  // On a visible window the panel belongs to it; otherwise it stands alone.
  if (visible()) gtk_window_set_transient_for(panel, window_);
  gtk_window_set_modal(panel, TRUE);
  gtk_widget_show_all(GTK_WIDGET(panel));
  gtk_window_present(panel);
}

gboolean MVWeb::scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // The console's panels are alert, confirm and prompt: a page leaving
  // (or a link the guard hands to the browser) is never held by a question.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  GtkWidget* panel = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                            GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  auto* web = static_cast<MVWeb*>(self);
  std::string whose = web->panelOwner();
  if (!whose.empty()) gtk_window_set_title(GTK_WINDOW(panel), whose.c_str());
  gtk_dialog_add_button(GTK_DIALOG(panel), "OK", GTK_RESPONSE_OK);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(panel), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(panel), GTK_RESPONSE_OK);
  auto* open = new OpenPanel;
  open->dialog = webkit_script_dialog_ref(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* field = gtk_entry_new();
    const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(field), given ? given : "");
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    gtk_widget_set_size_request(field, 300, 24);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(panel))), field, FALSE, FALSE,
                     0);
    open->field = GTK_ENTRY(field);
    gtk_window_set_focus(GTK_WINDOW(panel), field);
  }
  g_signal_connect(panel, "response", G_CALLBACK(panelAnswered), open);
  g_signal_connect(panel, "destroy", G_CALLBACK(panelGone), open);
  web->presentPanel(GTK_WINDOW(panel));
  return TRUE;
}

std::string MVWeb::panelOwner() {
  // The guard's word, given just before the panel; then the view's own
  // address for a popup that is not on the console.
  constexpr gint64 kFresh = 2 * G_USEC_PER_SEC;
  std::string noted = std::exchange(panelOrigin_, std::string());
  if (!noted.empty() && g_get_monotonic_time() - panelNoted_ < kFresh) return noted;
  return onConsole() ? "" : shownOrigin();
}

gboolean MVWeb::chooseFiles(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  // Files only: the engine does not tell whether the input takes folders.
  GtkWidget* chooser = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel",
                                                   GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                       webkit_file_chooser_request_get_select_multiple(request));
  auto* open = new OpenChooser;
  open->request = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
  g_signal_connect(chooser, "response", G_CALLBACK(chooserAnswered), open);
  g_signal_connect(chooser, "destroy", G_CALLBACK(chooserGone), open);
  static_cast<MVWeb*>(self)->presentPanel(GTK_WINDOW(chooser));
  return TRUE;
}

gboolean MVWeb::permissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  // Capture is for the main window's console page. The engine does not tell
  // which frame asks (the page guard refuses other frames' documents before
  // it asks); popups share the page process and never capture.
  auto* web = static_cast<MVWeb*>(self);
  bool console = !web->popup_ && web->onConsole();
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // Device names and ids go where capture may go, without a "media" event.
    if (console && currentOrigin(view) == webState().windowOrigin && !webState().windowOrigin.empty()) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine refuses the rest
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_display_device(media)) return FALSE;
  // The request carries no origin. It comes from the top frame, or from a
  // frame of the top frame's origin: the page guard refuses every other
  // frame before the engine asks (mvweb_messages.cc reports those).
  std::string origin = currentOrigin(view);
  bool granted = console && !origin.empty() && origin == webState().windowOrigin;
  sendWindowEvent(windowevent::kMedia, std::string(granted ? "granted " : "refused ") + origin);
  if (granted) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace mv::native
