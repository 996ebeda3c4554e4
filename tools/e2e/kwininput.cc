// Keys and pointer clicks for a KWin session, through KWin's fake input
// interface (org_kde_kwin_fake_input, version 4), as a keyboard and a mouse
// would give them. KWin takes it only from clients it trusts; the test
// session starts KWin with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
//   mv-kwin-input --serve SOCKET     holds one device and runs the steps each
//                                    connection sends as one line ("ok" or "failed")
//   mv-kwin-input SOCKET STEP...     hands the steps to it and waits
// Steps: move X Y | press B | release B | click B | down KEY | up KEY
//      | tap KEY | sleep MS
// B is left, right or middle; KEY a name below, a letter or a digit.
// X and Y are the layout's own pixels. The server prints "down KEY MS" for
// each key it presses, MS the wall clock in milliseconds.
// One device for the whole session: a device that goes away takes the
// keys it held down with it, and clients forget where the pointer was.
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-client.h"

namespace {

struct Input {
  wl_display* display = nullptr;
  org_kde_kwin_fake_input* fake = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* in = static_cast<Input*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4 && !in->fake) {
    in->fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{global, globalRemove};

double wallMs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

int keyCode(const std::string& name) {
  static const std::map<std::string, int> named{
      {"shift", KEY_LEFTSHIFT}, {"ctrl", KEY_LEFTCTRL}, {"alt", KEY_LEFTALT},  {"super", KEY_LEFTMETA},
      {"space", KEY_SPACE},     {"escape", KEY_ESC},    {"return", KEY_ENTER}, {"down", KEY_DOWN},
      {"up", KEY_UP},           {"tab", KEY_TAB},       {"f12", KEY_F12}};
  auto it = named.find(name);
  if (it != named.end()) return it->second;
  if (name.size() != 1) return -1;
  // The rows of a US keyboard, as the evdev codes run along them.
  struct Row {
    const char* keys;
    int first;
  };
  for (const Row& row : {Row{"1234567890", KEY_1}, Row{"qwertyuiop", KEY_Q}, Row{"asdfghjkl", KEY_A},
                         Row{"zxcvbnm", KEY_Z}}) {
    const char* at = std::strchr(row.keys, name[0]);
    if (at) return row.first + static_cast<int>(at - row.keys);
  }
  return -1;
}

int buttonCode(const std::string& name) {
  if (name == "left") return BTN_LEFT;
  if (name == "middle") return BTN_MIDDLE;
  if (name == "right") return BTN_RIGHT;
  return -1;
}

bool connect(Input& in) {
  in.display = wl_display_connect(nullptr);
  if (!in.display) {
    std::fprintf(stderr, "mv-kwin-input: no Wayland display\n");
    return false;
  }
  wl_registry* registry = wl_display_get_registry(in.display);
  wl_registry_add_listener(registry, &kRegistry, &in);
  wl_display_roundtrip(in.display);
  if (!in.fake) {
    std::fprintf(stderr, "mv-kwin-input: the compositor offers no org_kde_kwin_fake_input of version 4\n");
    return false;
  }
  org_kde_kwin_fake_input_authenticate(in.fake, "Mirravel end-to-end tests", "keys and clicks of the scenarios");
  wl_display_roundtrip(in.display);
  return true;
}

// 0 when every step ran, 1 when the compositor dropped us, 2 for steps it
// cannot read.
int runSteps(Input& in, const std::vector<std::string>& steps) {
  const std::size_t n = steps.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& step = steps[i];
    if (step == "move" && i + 2 < n) {
      const int x = std::atoi(steps[i + 1].c_str()), y = std::atoi(steps[i + 2].c_str());
      i += 2;
      org_kde_kwin_fake_input_pointer_motion_absolute(in.fake, wl_fixed_from_int(x), wl_fixed_from_int(y));
    } else if ((step == "press" || step == "release" || step == "click") && i + 1 < n &&
               buttonCode(steps[i + 1]) >= 0) {
      const auto code = static_cast<uint32_t>(buttonCode(steps[++i]));
      if (step != "release") org_kde_kwin_fake_input_button(in.fake, code, WL_POINTER_BUTTON_STATE_PRESSED);
      if (step == "click") {
        wl_display_roundtrip(in.display);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      if (step != "press") org_kde_kwin_fake_input_button(in.fake, code, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if ((step == "down" || step == "up" || step == "tap") && i + 1 < n && keyCode(steps[i + 1]) >= 0) {
      const std::string& key = steps[++i];
      const auto code = static_cast<uint32_t>(keyCode(key));
      if (step != "up") {
        org_kde_kwin_fake_input_keyboard_key(in.fake, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        wl_display_flush(in.display);
        // When the key went down, for the tests' latency figures.
        std::printf("down %s %.3f\n", key.c_str(), wallMs());
        std::fflush(stdout);
      }
      if (step == "tap") {
        wl_display_roundtrip(in.display);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      if (step != "down") org_kde_kwin_fake_input_keyboard_key(in.fake, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    } else if (step == "sleep" && i + 1 < n) {
      wl_display_roundtrip(in.display);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(steps[++i].c_str())));
    } else {
      std::fprintf(stderr, "mv-kwin-input: cannot read the step \"%s\"\n", step.c_str());
      return 2;
    }
    // Each step reaches KWin before the next begins, as a hand's would.
    if (wl_display_roundtrip(in.display) < 0) return 1;
    if (step == "move") std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  return 0;
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

int serve(const std::string& path) {
  Input in;
  if (!connect(in)) return 1;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = socketAddress(path);
  unlink(path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    std::perror("mv-kwin-input: socket");
    return 1;
  }
  for (;;) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string line;
    char c;
    while (line.size() < 8192 && read(client, &c, 1) == 1 && c != '\n') line += c;
    const int status = runSteps(in, words(line));
    const char* answer = status == 0 ? "ok\n" : "failed\n";
    (void)!write(client, answer, std::strlen(answer));
    close(client);
    if (status == 1 || wl_display_get_error(in.display) != 0) {
      std::fprintf(stderr, "mv-kwin-input: the compositor ended the connection\n");
      return 1;
    }
  }
}

int sendSteps(const std::string& path, int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) line += std::string(argv[i]) + (i + 1 < argc ? " " : "\n");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = socketAddress(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "mv-kwin-input: nobody serves at %s\n", path.c_str());
    return 1;
  }
  char answer[16] = {};
  ssize_t got = read(fd, answer, sizeof answer - 1);
  close(fd);
  return got > 0 && std::strncmp(answer, "ok", 2) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
  if (argc >= 3) return sendSteps(argv[1], argc, argv);
  std::fprintf(stderr, "usage: %s --serve SOCKET | SOCKET STEP...\n", argv[0]);
  return 2;
}
