#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace station {

// Name-value pairs of a URL query or a URL-encoded form body; a later duplicate name replaces an
// earlier one. Percent escapes and '+' are decoded; a broken escape makes the whole text invalid.
using FormFields = std::map<std::string, std::string>;

std::optional<FormFields> parseForm(std::string_view text);
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace station
