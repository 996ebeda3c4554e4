// A pointer for a Wayland session that has none (a headless compositor's
// seat): moves and clicks through the compositor's virtual pointer interface,
// as a mouse would. Steps run in order, on one pointer:
//   mv-wl-pointer [move X Y | click [left|right|middle] | press B | release B | wait MS]...
// X and Y are layout pixels of the one output.
// A pointer that goes away takes the seat's pointer with it, and clients
// then forget where it was (a menu loses its hovered item). So a session
// keeps one: "mv-wl-pointer --serve SOCKET" holds it and runs the steps that
// each connection sends as one line, answering "ok" or "failed"; with
// MV_WL_POINTER_SOCKET set, "mv-wl-pointer STEPS..." hands its steps to it.
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "virtual-pointer-client.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  wl_output* output = nullptr;
  int width = 0, height = 0;
};

void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                    int32_t) {}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* g = static_cast<Globals*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    g->width = width;
    g->height = height;
  }
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
// Bound at version 2: the name and description events never come.
const wl_output_listener kOutput{outputGeometry, outputMode, outputDone, outputScale, nullptr, nullptr};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !g->output) {
    g->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(g->output, &kOutput, g);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{global, globalRemove};

uint32_t now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int buttonCode(const std::string& name) {
  if (name == "left" || name == "1") return BTN_LEFT;
  if (name == "middle" || name == "2") return BTN_MIDDLE;
  if (name == "right" || name == "3") return BTN_RIGHT;
  return -1;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [move X Y | click [left|right|middle] | press B | release B | wait MS]...\n"
               "       %s --serve SOCKET\n",
               self, self);
  return 2;
}

struct Pointer {
  wl_display* display = nullptr;
  Globals g;
  zwlr_virtual_pointer_v1* device = nullptr;
};

bool connect(Pointer& p) {
  p.display = wl_display_connect(nullptr);
  if (!p.display) {
    std::fprintf(stderr, "mv-wl-pointer: no Wayland display\n");
    return false;
  }
  wl_registry* registry = wl_display_get_registry(p.display);
  wl_registry_add_listener(registry, &kRegistry, &p.g);
  wl_display_roundtrip(p.display);
  wl_display_roundtrip(p.display);  // the output's mode
  if (!p.g.pointers || p.g.width <= 0 || p.g.height <= 0) {
    std::fprintf(stderr, "mv-wl-pointer: the compositor offers no virtual pointer, or no output\n");
    return false;
  }
  p.device = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p.g.pointers, p.g.seat);
  // The new device joins the seat before the first motion counts.
  wl_display_roundtrip(p.display);
  return true;
}

// 0 when every step ran, 1 when one failed, 2 for steps it cannot read.
int runSteps(Pointer& p, const std::vector<std::string>& steps) {
  auto button = [&](int code, uint32_t state) {
    zwlr_virtual_pointer_v1_button(p.device, now(), static_cast<uint32_t>(code), state);
    zwlr_virtual_pointer_v1_frame(p.device);
    wl_display_roundtrip(p.display);
  };
  const std::size_t n = steps.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& step = steps[i];
    if (step == "move" && i + 2 < n) {
      int x = std::atoi(steps[++i].c_str()), y = std::atoi(steps[++i].c_str());
      if (x < 0 || y < 0 || x >= p.g.width || y >= p.g.height) {
        std::fprintf(stderr, "mv-wl-pointer: %d,%d is outside the %dx%d output\n", x, y, p.g.width, p.g.height);
        return 1;
      }
      zwlr_virtual_pointer_v1_motion_absolute(p.device, now(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                              static_cast<uint32_t>(p.g.width), static_cast<uint32_t>(p.g.height));
      zwlr_virtual_pointer_v1_frame(p.device);
      wl_display_roundtrip(p.display);
      // Clients see the pointer enter before they see a button.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (step == "click" || step == "press" || step == "release") {
      std::string name = "left";
      if (i + 1 < n && buttonCode(steps[i + 1]) >= 0) name = steps[++i];
      int code = buttonCode(name);
      if (step != "release") button(code, WL_POINTER_BUTTON_STATE_PRESSED);
      if (step == "click") std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (step != "press") button(code, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (step == "wait" && i + 1 < n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(steps[++i].c_str())));
    } else {
      return 2;
    }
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
  Pointer p;
  if (!connect(p)) return 1;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = socketAddress(path);
  unlink(path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    std::perror("mv-wl-pointer: socket");
    return 1;
  }
  for (;;) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string line;
    char c;
    while (line.size() < 4096 && read(client, &c, 1) == 1 && c != '\n') line += c;
    const char* answer = runSteps(p, words(line)) == 0 ? "ok\n" : "failed\n";
    (void)!write(client, answer, std::strlen(answer));
    close(client);
    if (wl_display_get_error(p.display) != 0) return 1;
  }
}

int sendSteps(const std::string& path, int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + (i + 1 < argc ? " " : "\n");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = socketAddress(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "mv-wl-pointer: no pointer at %s\n", path.c_str());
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
  if (argc < 2) return usage(argv[0]);
  const char* socketPath = std::getenv("MV_WL_POINTER_SOCKET");
  if (socketPath && *socketPath) return sendSteps(socketPath, argc, argv);
  Pointer p;
  if (!connect(p)) return 1;
  int status = runSteps(p, std::vector<std::string>(argv + 1, argv + argc));
  if (status == 2) usage(argv[0]);
  zwlr_virtual_pointer_v1_destroy(p.device);
  wl_display_roundtrip(p.display);
  wl_display_disconnect(p.display);
  return status;
}
