#pragma once

#include <string>
#include <string_view>

namespace platform {

// Digests as lowercase hexadecimal text.
std::string sha256Hex(std::string_view bytes);
std::string md5Hex(std::string_view bytes);

}  // namespace platform
