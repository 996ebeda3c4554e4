#include "native/console/downloads/downloads.h"

#include <gtk/gtk.h>

#include "native/console/downloads/downloadclaim.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

std::string& chosenFolder() {
  static std::string folder;  // main thread only
  return folder;
}

std::string& chosenRecentList() {
  static std::string file;  // main thread only
  return file;
}

GtkRecentManager* recentFiles() {
  static GtkRecentManager* own = nullptr;
  const std::string& file = chosenRecentList();
  if (file.empty()) return gtk_recent_manager_get_default();
  if (!own) own = GTK_RECENT_MANAGER(g_object_new(GTK_TYPE_RECENT_MANAGER, "filename", file.c_str(), nullptr));
  return own;
}

// What each download carries along, freed with it.
struct DownloadNote {
  std::string path;   // the claimed file, empty before
  std::string error;  // our own reason to fail, if any
  bool failed = false;
};

constexpr char kNoteKey[] = "mv-download";

DownloadNote& noteOf(WebKitDownload* download) {
  auto* note = static_cast<DownloadNote*>(g_object_get_data(G_OBJECT(download), kNoteKey));
  if (!note) {
    note = new DownloadNote;
    g_object_set_data_full(G_OBJECT(download), kNoteKey, note, [](gpointer p) { delete static_cast<DownloadNote*>(p); });
  }
  return *note;
}

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadNote& note = noteOf(download);
  std::string folder = chosenFolder().empty() ? userDownloadsFolder() : chosenFolder();
  DownloadClaim claim = folder.empty() ? DownloadClaim{"", "There is no Downloads folder"}
                                       : claimDownload(folder, suggested ? suggested : "");
  if (claim.path.empty()) {
    note.error = claim.error;
    webkit_download_cancel(download);
    return TRUE;
  }
  note.path = claim.path;
  gchar* uri = g_filename_to_uri(claim.path.c_str(), nullptr, nullptr);
  // The empty file is ours, made a moment ago: WebKit may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void downloadFailed(WebKitDownload* download, GError* error, gpointer) {
  DownloadNote& note = noteOf(download);
  note.failed = true;
  if (!note.path.empty()) releaseWorkFile(note.path);
  sendWindowEvent("download-failed", !note.error.empty() ? note.error : error ? error->message : "");
}

void downloadFinished(WebKitDownload* download, gpointer) {
  DownloadNote& note = noteOf(download);
  // A failed download is finished too, after its failure was told.
  if (note.failed) return;
  releaseWorkFile(note.path);
  // The desktop's recent files stand for the Dock's Downloads stack.
  if (gchar* uri = g_filename_to_uri(note.path.c_str(), nullptr, nullptr)) {
    gtk_recent_manager_add_item(recentFiles(), uri);
    g_free(uri);
  }
  sendWindowEvent("downloaded", note.path);
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), nullptr);
}

}  // namespace

void watchDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), nullptr);
}

void setDownloadsFolder(const std::string& folder) { chosenFolder() = folder; }

void setRecentFilesList(const std::string& file) { chosenRecentList() = file; }

}  // namespace mv::native
