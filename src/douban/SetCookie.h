#pragma once

#include <optional>
#include <string_view>

#include "douban/Account.h"

namespace Douban {

// The name and value of one Set-Cookie header field ("name=value; Path=/; ..."); the attributes
// are ignored. Nothing for a field without a name, or whose name or value holds a control
// character (CR and LF among them), which could otherwise split a header we send later.
std::optional<Account::Cookie> parseSetCookie(std::string_view field);

}  // namespace Douban
