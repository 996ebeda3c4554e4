// What the console window answers for its page: bridge messages, script
// panels, the file chooser and camera requests, each with the case of a
// frame or popup on another origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "native/console_fixture.h"
#include "native/console/windowstate.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleWindow;
using mvtest::events;
using namespace std::chrono_literals;

using Events = std::vector<std::pair<std::string, std::string>>;

// The console page, with a system opener on PATH that only writes down what
// it was given, and the engine's stand-in camera and microphone.
class ConsolePage : public ConsoleWindow {
 protected:
  static inline std::string opened;  // the fake opener's record
  // PATH as it was before the fake opener's folder was put in front of it; empty if there was
  // none, and TearDown then leaves PATH alone.
  static inline std::string savedPath;

  void SetUp() override {
    ConsoleWindow::SetUp();
    // A skip in the base's SetUp ends only that function, so it is asked about here before root is
    // used.
    if (IsSkipped()) return;
    std::string bin = root->file("bin");
    std::filesystem::create_directories(bin);
    opened = root->file("opened.txt");
    std::filesystem::remove(opened);
    // The script appends its first argument and a newline to the record. The stream is a
    // temporary, closed at the end of this statement, so the script is complete before chmod makes
    // it executable.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder goes in front, so a search for xdg-open finds the fake before an installed one.
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  }

  void TearDown() override {
    if (!savedPath.empty()) setenv("PATH", savedPath.c_str(), 1);
    ConsoleWindow::TearDown();
  }

  // The console page with the engine's stand-in camera and microphone, set
  // as soon as the view exists: the engine must not have listed the real
  // devices before (its page process ends when they change under it).
  static void showPage() {
    size_t created = countOf("created"), loaded = countOf("loaded");
    bridge->showWindow((origin + "/").c_str(), origin.c_str(), "", false);
    ASSERT_TRUE(waitEvent("created", created));
    WebKitSettings* settings = webkit_web_view_get_settings(webState().mainWeb->web());
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    ASSERT_TRUE(waitEvent("loaded", loaded));
  }

  // Events after the first `from`.
  static Events since(size_t from) { return Events(events.begin() + static_cast<long>(from), events.end()); }

  // The visible dialog of that type, if any.
  static GtkWidget* visibleDialog(GType type) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    // Goes through all the toplevels without stopping, so the last match wins if two dialogs of
    // the type are visible. Tests avoid that by waiting for one dialog to go before the next row.
    for (GList* w = all; w; w = w->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_WIDGET(w->data);
      }
    }
    g_list_free(all);
    return found;
  }

  // Returns null after 10 seconds without such a dialog; the result of pumpUntil is not needed, as
  // found already tells.
  static GtkWidget* waitDialog(GType type) {
    GtkWidget* found = nullptr;
    pumpUntil([&] { return (found = visibleDialog(type)) != nullptr; }, 10s);
    return found;
  }

  // Searches depth first and returns the first text entry, or null if the widget holds none, as
  // with an alert or a confirm. g_list_free releases only the list, not the widgets in it.
  static GtkEntry* entryIn(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) return GTK_ENTRY(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkEntry* entry = nullptr;
    for (GList* c = children; c && !entry; c = c->next) entry = entryIn(GTK_WIDGET(c->data));
    g_list_free(children);
    return entry;
  }

  // An empty string means that the dialog has no button for the response, which is how the absence
  // of Cancel is checked.
  static std::string buttonLabel(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
  }

  // The page's last answer as a JSON array of one value: null reads [null], and a list of one file
  // reads [["a.txt"]].
  static std::string answer() { return eval("return mvDevPage.answer"); }
};

TEST_F(ConsolePage, BridgeMessagesFromTheConsole) {
  showPage();
  struct Case {
    std::string post;
    Events expected;
    std::string opened;
  };
  const Case cases[] = {
      {.post = "new Notification('Saved', {body: 'All of it' })", .expected = {{"notify", "Saved\nAll of it"}},
       .opened = ""},
      {.post = "window.mirravelDesktop.openExternal('https://example.com/docs')",
       .expected = {{"external", "https://example.com/docs"}}, .opened = "https://example.com/docs\n"},
      {.post = "post({open: 'mailto:help@example.com' })", .expected = {{"external", "mailto:help@example.com"}},
       .opened = "mailto:help@example.com\n"},
      {.post = "post({open: 'tel:+1555' })", .expected = {}, .opened = ""},
      {.post = "post({open: 'https://example.com/a', notify: {title: 'no' } })",
       .expected = {{"external", "https://example.com/a"}}, .opened = "https://example.com/a\n"},
      {.post = "post({notify: {} })", .expected = {{"notify", "Mirravel\n"}}, .opened = ""},
      {.post = "post({notify: {title: 'T', body: 5 } })", .expected = {{"notify", "T\n"}}, .opened = ""},
      {.post = "post({notify: 'T' })", .expected = {}, .opened = ""},
      {.post = "post('open')", .expected = {}, .opened = ""},
      {.post = "post([{open: 'https://example.com/' }])", .expected = {}, .opened = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.post);
    std::filesystem::remove(opened);
    size_t before = events.size();
    EXPECT_EQ(eval("const post = m => window.webkit.messageHandlers.mirravelDesktop.postMessage(m);" + c.post +
                   "; return 1"),
              "[1]");
    // Also lets the page's burst window pass, so each row stands alone.
    pumpFor(1100ms);
    Events seen;
    // The window's own events (an eval's answer, the capture warm-up once
    // the page has loaded) are not the page's messages.
    for (const auto& e : since(before)) {
      if (e.first != "eval" && e.first != "capture-warm") seen.push_back(e);
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_TRUE(pumpUntil([&] { return readFile(opened) + (c.opened.empty() ? "" : "\n") == c.opened; }, 5s))
        << readFile(opened);
  }
}

TEST_F(ConsolePage, CameraForTheConsoleOnlyAndNoMessagesFromAnotherOrigin) {
  showPage();
  // The console itself gets the camera without a question.
  EXPECT_EQ(eval("await mvDevPage.camera(); return mvDevPage.answer"), "[\"granted\"]");
  Events media;
  for (const auto& e : events) {
    if (e.first == "media") media.push_back(e);
  }
  EXPECT_EQ(media, (Events{{"media", "granted " + origin}}));

  // A frame of another origin inside the console, then a popup showing that
  // origin: each posts well-formed messages and asks for the camera.
  struct Case {
    const char* open;
    int posts;
  };
  const Case cases[] = {
      {.open = "mvDevPage.foreignFrame()", .posts = 1},
      {.open = "mvDevPage.foreignPopup()", .posts = 2}
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    size_t before = events.size();
    eval("mvDevPage.foreignCamera = null; " + std::string(c.open) + "; return 1");
    std::string posts = "[" + std::to_string(c.posts) + "]";
    EXPECT_TRUE(pumpUntil([&] { return eval("return mvDevPage.foreignPosts") == posts; }, 20s));
    EXPECT_TRUE(pumpUntil([&] { return eval("return mvDevPage.foreignCamera") != "[null]"; }, 20s));
    EXPECT_EQ(eval("return mvDevPage.foreignCamera"), "[\"NotAllowedError\"]");
    pumpFor(500ms);
    media.clear();
    for (const auto& e : since(before)) {
      EXPECT_NE(e.first, "notify");
      EXPECT_NE(e.first, "external");
      if (e.first == "media") media.push_back(e);
    }
    EXPECT_EQ(media, (Events{{"media", "refused " + otherOrigin()}}));
  }
  EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST_F(ConsolePage, ScriptPanels) {
  showPage();
  struct Case {
    const char* name;
    std::string script;
    bool hidden;
    std::string message;
    bool cancel;             // the panel has a Cancel button
    const char* field;       // the prompt's text field as shown, or null
    const char* typed;       // typed into it before answering
    int response;
    std::string answer;
  };
  const Case cases[] = {
      {.name = "alert", .script = "mvDevPage.ask('alert')", .hidden = false, .message = "An alert from the page",
       .cancel = false, .field = nullptr, .typed = nullptr, .response = GTK_RESPONSE_OK,
       .answer = "[\"alert closed\"]"},
      {.name = "alert, window hidden", .script = "mvDevPage.ask('alert')", .hidden = true,
       .message = "An alert from the page", .cancel = false, .field = nullptr, .typed = nullptr,
       .response = GTK_RESPONSE_OK, .answer = "[\"alert closed\"]"},
      {.name = "confirm OK", .script = "mvDevPage.ask('confirm')", .hidden = false, .message = "Confirm this?",
       .cancel = true, .field = nullptr, .typed = nullptr, .response = GTK_RESPONSE_OK, .answer = "[true]"},
      {.name = "confirm Cancel", .script = "mvDevPage.ask('confirm')", .hidden = false, .message = "Confirm this?",
       .cancel = true, .field = nullptr, .typed = nullptr, .response = GTK_RESPONSE_CANCEL, .answer = "[false]"},
      {.name = "confirm closed", .script = "mvDevPage.ask('confirm')", .hidden = true, .message = "Confirm this?",
       .cancel = true, .field = nullptr, .typed = nullptr, .response = GTK_RESPONSE_DELETE_EVENT,
       .answer = "[false]"},
      {.name = "prompt OK", .script = "mvDevPage.ask('prompt')", .hidden = false, .message = "Your name?",
       .cancel = true, .field = "Ada", .typed = "Grace", .response = GTK_RESPONSE_OK, .answer = "[\"Grace\"]"},
      {.name = "prompt Cancel", .script = "mvDevPage.ask('prompt')", .hidden = false, .message = "Your name?",
       .cancel = true, .field = "Ada", .typed = "Grace", .response = GTK_RESPONSE_CANCEL, .answer = "[null]"},
      {.name = "prompt without default", .script = "mvDevPage.answer = prompt('Anything?')", .hidden = false,
       .message = "Anything?", .cancel = true, .field = "", .typed = nullptr, .response = GTK_RESPONSE_OK,
       .answer = "[\"\"]"},
  };
  GtkWindow* window = webState().mainWeb->window();
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    if (c.hidden) {
      bridge->hideWindow();
    } else {
      bridge->showWindow((origin + "/").c_str(), origin.c_str(), "", false);
    }
    pumpFor(200ms);
    // Later than the answer to this call, which a panel would hold up.
    eval("mvDevPage.answer = 'none'; setTimeout(() => { " + c.script + " }, 200); return 1");
    GtkWidget* dialog = waitDialog(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(dialog, nullptr);
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), c.message);
    g_free(text);
    EXPECT_EQ(buttonLabel(dialog, GTK_RESPONSE_OK), "OK");
    EXPECT_EQ(buttonLabel(dialog, GTK_RESPONSE_CANCEL), c.cancel ? "Cancel" : "");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), c.hidden ? nullptr : window);
    GtkEntry* entry = entryIn(dialog);
    ASSERT_EQ(entry != nullptr, c.field != nullptr);
    if (entry) {
      EXPECT_STREQ(gtk_entry_get_text(entry), c.field);
      if (c.typed) gtk_entry_set_text(entry, c.typed);
    }
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(pumpUntil([&] { return visibleDialog(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }, 10s));
    EXPECT_TRUE(pumpUntil([&] { return answer() == c.answer; }, 10s)) << answer();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST_F(ConsolePage, FileChooser) {
  showPage();
  std::string files = root->file("files");
  std::filesystem::create_directories(files);
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(files + "/" + name) << name;
  struct Case {
    bool multiple;
    const char* chosen;
    int response;
    std::string answer;
  };
  const Case cases[] = {
      {.multiple = true, .chosen = "a.txt", .response = GTK_RESPONSE_ACCEPT, .answer = "[[\"a.txt\"]]"},
      {.multiple = false, .chosen = "b.txt", .response = GTK_RESPONSE_ACCEPT, .answer = "[[\"b.txt\"]]"},
      {.multiple = true, .chosen = "a.txt", .response = GTK_RESPONSE_CANCEL, .answer = "[\"none\"]"},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const Case& c) {
    eval(std::string("mvDevPage.answer = 'none'; const f = document.getElementById('page-files'); f.value = '';"
                     "f.multiple = ") +
         (c.multiple ? "true" : "false") + "; f.click(); return 1");
    GtkWidget* chooser = waitDialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)), c.multiple);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), webState().mainWeb->window());
    // The chooser reads its folder in the background and selects the file
    // once it has. Each call starts that reading again, cancelling the one
    // under way, so calls come seconds apart: a slow machine never finishes
    // a reading that is cancelled every millisecond.
    std::string path = files + "/" + c.chosen;
    auto selected = [&] {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      bool same = name && path == name;
      g_free(name);
      return same;
    };
    bool chosen = false;
    for (int attempt = 0; attempt < 10 && !chosen; ++attempt) {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
      chosen = pumpUntil(selected, 3s);
    }
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    EXPECT_TRUE(chosen) << "the chooser shows " << (folder ? folder : "no folder");
    g_free(folder);
    gtk_dialog_response(GTK_DIALOG(chooser), c.response);
    ASSERT_TRUE(pumpUntil([&] { return visibleDialog(GTK_TYPE_FILE_CHOOSER_DIALOG) == nullptr; }, 10s));
    EXPECT_TRUE(pumpUntil([&] { return answer() == c.answer; }, 10s)) << answer();
    pumpFor(300ms);
    EXPECT_EQ(answer(), c.answer);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + (c.multiple ? " multiple" : " single"));
    check(c);
  }
}

}  // namespace
