#pragma once

#include <functional>
#include <string_view>

#include "platform/Result.h"

// How the desktop integrations open an address in the browser: platform::openUrl, or a test's
// recorder.
using UrlOpenerHook = std::function<platform::Status(std::string_view url)>;
