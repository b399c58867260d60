#pragma once

#include <string>
#include <string_view>

namespace net {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks): n bytes give 4 * ceil(n / 3)
// characters.
std::string base64Encode(std::string_view bytes);

}  // namespace net
