#pragma once

#include <string_view>

#include "platform/Result.h"

namespace platform {

// Opens an http or https URL in the user's browser through xdg-open, detached from this process
// and without a shell. Other schemes are refused: URLs come from service answers, and xdg-open
// would run a file: URL or take a leading "-" as an option. Any thread.
Status openUrl(std::string_view url);

}  // namespace platform
