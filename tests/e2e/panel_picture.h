// The pictures of panels the sessions keep, checked as a person reads them:
// the status icon stands out from the panel behind it (tests/support/contrast).
#pragma once

#include <optional>
#include <string>

#include "support/contrast.h"

namespace e2e {

// A PNG picture as its pixels; nullopt when it cannot be read.
std::optional<mvtest::Picture> loadPicture(const std::string& file);

// gtest checks on a kept picture: the panel's ground is the commonest colour
// of panel, the icon's pixels those of icon that differ from it, and most of
// them stand out at 3:1 or more. The figure is printed beside the name.
void expectIconReads(const std::string& name, const mvtest::Picture& picture, mvtest::Area icon, mvtest::Area panel);
void expectIconReads(const std::string& pictureFile, mvtest::Area icon, mvtest::Area panel);

}  // namespace e2e
