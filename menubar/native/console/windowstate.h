// The native window state. Main thread only, so it needs no lock.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "faces/facetexts.h"
#include "native/console/mvweb.h"

namespace mv::native {

enum class ActivationPolicy { Accessory, Regular };

struct WebState {
  std::unique_ptr<MVWeb> mainWeb;
  std::string windowOrigin;
  std::vector<std::unique_ptr<MVWeb>> popupWebs;
  bool menuBuilt = false;
  // The keys of the menu; popups answer them too.
  GtkAccelGroup* menuKeys = nullptr;
  // Whether the console shows as an application with windows. The desktop
  // has nothing to switch; the state is kept for the windows' rules.
  ActivationPolicy activationPolicy = ActivationPolicy::Accessory;
  // Where website data and the saved window frame live, and the engine's
  // cache (empty: beside the data, under supportDir).
  std::string supportDir;
  std::string cacheDir;
  // Whose words the menu and the window's own pages speak.
  Face face = Face::Linux;
  // A session end was announced; every terminate request is then allowed.
  bool reallyQuitting = false;
  bool hooksInstalled = false;
  // Between a voice hold's down and its up.
  bool voiceHeld = false;
};

WebState& webState();

// Accessory when no console window is visible any more.
void updateActivationPolicy();

// The application's version for the page: given, else our own, else "0".
std::string versionOr(const std::string& given);

// The browser or mail program opens web and mailto addresses; "external"
// tells the logic. Anything else is dropped.
void openWithSystem(const std::string& url);

}  // namespace mv::native
