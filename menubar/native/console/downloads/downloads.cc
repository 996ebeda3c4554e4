#include "native/console/downloads/downloads.h"

#include <gtk/gtk.h>

#include <chrono>
#include <set>
#include <thread>

#include "faces/windoweventnames.h"
#include "native/console/downloads/downloadclaim.h"
#include "native/console/windowside.h"
#include "native/glibptr.h"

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
  static GtkRecentManager* own = nullptr;  // main thread only
  static std::string ownFile;
  const std::string& file = chosenRecentList();
  if (file.empty()) return gtk_recent_manager_get_default();
  // A list chosen anew replaces the one made for the list before it.
  if (own && ownFile != file) g_clear_object(&own);
  if (!own) {
    own = GTK_RECENT_MANAGER(g_object_new(GTK_TYPE_RECENT_MANAGER, "filename", file.c_str(), nullptr));
    ownFile = file;
  }
  return own;
}

// The downloads WebKit is writing into a folder of ours; each holds a
// reference until it is finished.
std::set<WebKitDownload*>& running() {
  static std::set<WebKitDownload*> downloads;  // main thread only
  return downloads;
}

bool exiting = false;  // main thread only

// What each download carries along, freed with it.
struct DownloadNote {
  std::string folder;     // the Downloads folder it goes to
  std::string suggested;  // the name it was offered under
  DownloadWork work;      // where WebKit writes it meanwhile
  std::string error;      // our own reason to fail, if any
  bool failed = false;
  bool exiting = false;   // cancelled because the companion ends
};

constexpr char kNoteKey[] = "mv-download";

// The first call makes the note and hands it to the download, which deletes it when it is itself
// destroyed. The reference must not be kept beyond that.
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
  if (exiting) {
    // Nothing more is written once the companion ends.
    note.exiting = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  note.folder = chosenFolder().empty() ? userDownloadsFolder() : chosenFolder();
  note.suggested = suggested ? suggested : "";
  note.work = note.folder.empty() ? DownloadWork{"", "", "There is no Downloads folder", nullptr}
                                  : startDownloadWork(note.folder, note.suggested);
  if (note.work.folder.empty()) {
    note.error = note.work.error;
    webkit_download_cancel(download);
    return TRUE;
  }
  GText uri(g_filename_to_uri(note.work.file.c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  if (running().insert(download).second) g_object_ref(download);
  return TRUE;
}

void downloadFailed(WebKitDownload* download, GError* error, gpointer) {
  DownloadNote& note = noteOf(download);
  note.failed = true;
  dropDownloadWork(note.work);
  // The person who quits needs no word that the download stopped.
  if (note.exiting) return;
  sendWindowEvent(windowevent::kDownloadFailed, !note.error.empty() ? note.error : error ? error->message : "");
}

void downloadFinished(WebKitDownload* download, gpointer) {
  if (running().erase(download) > 0) {
    // The signal's caller holds its own reference meanwhile.
    g_object_unref(download);
  }
  DownloadNote& note = noteOf(download);
  // A failed download is finished too, after its failure was told.
  if (note.failed) return;
  DownloadClaim saved = finishDownloadWork(note.work, note.folder, note.suggested);
  if (saved.path.empty()) {
    sendWindowEvent(windowevent::kDownloadFailed, saved.error);
    return;
  }
  // The desktop's recent files stand for the Dock's Downloads stack.
  if (GText uri{g_filename_to_uri(saved.path.c_str(), nullptr, nullptr)}) {
    gtk_recent_manager_add_item(recentFiles(), uri.get());
  }
  sendWindowEvent(windowevent::kDownloaded, saved.path);
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // These are connected as the download starts, before WebKit asks for a destination.
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), nullptr);
}

}  // namespace

void watchDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), nullptr);
}

void endDownloads(std::chrono::milliseconds settle) {
  exiting = true;
  std::set<WebKitDownload*> cancelled = running();
  for (WebKitDownload* download : cancelled) g_object_ref(download);
  for (WebKitDownload* download : cancelled) {
    noteOf(download).exiting = true;
    webkit_download_cancel(download);
  }
  // The engine stops writing before its folder goes; each failure removes
  // its own. Whatever is still running after that is removed all the same.
  auto deadline = std::chrono::steady_clock::now() + settle;
  while (!running().empty() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (WebKitDownload* download : cancelled) {
    dropDownloadWork(noteOf(download).work);
    g_object_unref(download);
  }
  // The process ends before the loop turns again; a loop run anew (as in
  // the tests) downloads as before.
  exiting = false;
}

void clearStaleDownloads() {
  std::string folder = chosenFolder().empty() ? userDownloadsPath() : chosenFolder();
  if (folder.empty()) return;
  // A large or slow Downloads folder never holds up the start.
  std::thread([folder] { clearStaleDownloadWork(folder); }).detach();
}

void setDownloadsFolder(const std::string& folder) { chosenFolder() = folder; }

void setRecentFilesList(const std::string& file) { chosenRecentList() = file; }

}  // namespace mv::native
