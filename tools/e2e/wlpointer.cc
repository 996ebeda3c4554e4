// A pointer for a Wayland session that has none (a headless compositor's
// seat): moves and clicks through the compositor's virtual pointer interface,
// as a mouse would. Steps run in order, on one pointer:
//   mv-wl-pointer [move X Y | click [left|right|middle] | press B | release B | wait MS]...
// X and Y are layout pixels of the one output.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
  std::fprintf(stderr, "usage: %s [move X Y | click [left|right|middle] | press B | release B | wait MS]...\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "mv-wl-pointer: no Wayland display\n");
    return 1;
  }
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &g);
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);  // the output's mode
  if (!g.pointers || g.width <= 0 || g.height <= 0) {
    std::fprintf(stderr, "mv-wl-pointer: the compositor offers no virtual pointer, or no output\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
  // The new device joins the seat before the first motion counts.
  wl_display_roundtrip(display);

  auto button = [&](int code, uint32_t state) {
    zwlr_virtual_pointer_v1_button(pointer, now(), static_cast<uint32_t>(code), state);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  };
  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) {
    std::string step = argv[i];
    if (step == "move" && i + 2 < argc) {
      int x = std::atoi(argv[++i]), y = std::atoi(argv[++i]);
      if (x < 0 || y < 0 || x >= g.width || y >= g.height) {
        std::fprintf(stderr, "mv-wl-pointer: %d,%d is outside the %dx%d output\n", x, y, g.width, g.height);
        status = 1;
        break;
      }
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                              static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height));
      zwlr_virtual_pointer_v1_frame(pointer);
      wl_display_roundtrip(display);
      // Clients see the pointer enter before they see a button.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (step == "click" || step == "press" || step == "release") {
      std::string name = "left";
      if (i + 1 < argc && buttonCode(argv[i + 1]) >= 0) name = argv[++i];
      int code = buttonCode(name);
      if (step != "release") button(code, WL_POINTER_BUTTON_STATE_PRESSED);
      if (step == "click") std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (step != "press") button(code, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (step == "wait" && i + 1 < argc) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else {
      status = usage(argv[0]);
    }
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return status;
}
