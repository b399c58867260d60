#pragma once

#include <string>
#include <string_view>

namespace net {

// "Orvella 0.1.0 build 412 (X11; Linux 6.1.0; en_US)": made once per process and kept.
const std::string &defaultUserAgent();

// The locale identifier ("en_US") of a POSIX locale name such as "en_US.UTF-8@euro"; an empty
// name gives "C".
std::string localeIdentifier(std::string_view localeName);

}  // namespace net
