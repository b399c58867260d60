#pragma once

#include <string>

// Measuring text for a terminal, in the locale's encoding: wide characters take two cells.
namespace app {

// The number of terminal cells text takes.
int displayWidth(const std::string &text);
// The longest start of text that fits in `columns` cells.
std::string fitToWidth(const std::string &text, int columns);

}  // namespace app
