/*
 * Keeps the account's cookie list and turns it into a single Cookie header value. setCookies
 * rebuilds the list and drops the cached header; cookieHeader builds it lazily once, skipping
 * unsafe pairs, and returns the same cached optional until the next setCookies.
 */
#include "douban/Account.h"

#include <algorithm>
#include <string_view>

namespace Douban {

namespace {

bool isHeaderSafe(std::string_view text, std::string_view alsoForbidden) {
    return std::none_of(text.begin(), text.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || alsoForbidden.find(c) != std::string_view::npos;
    });
}

}  // namespace

void Account::setCookies(const std::vector<Cookie> &cookies) {
    cookies_.clear();
    for (const Cookie &cookie : cookies) {
        // A linear search for each cookie: for a=1, b=2, a=3 the list becomes a=3, b=2, with a
        // keeping its first position.
        auto same = std::find_if(cookies_.begin(), cookies_.end(),
                                 [&](const Cookie &kept) { return kept.first == cookie.first; });
        if (same != cookies_.end()) {
            same->second = cookie.second;
        } else {
            cookies_.push_back(cookie);
        }
    }
    cookieHeader_.reset();
    cookieHeaderBuilt_ = false;
}

const std::optional<XString> &Account::cookieHeader() {
    if (cookieHeaderBuilt_) {
        return cookieHeader_;
    }
    // Marked as built first, so a list with no usable pair also caches its empty result instead of
    // being scanned on every call.
    cookieHeaderBuilt_ = true;
    XString header;
    bool any = false;
    for (const auto &[name, value] : cookies_) {
        if (name.isEmpty() || !isHeaderSafe(name.view(), "=; ") ||
            !isHeaderSafe(value.view(), ";")) {
            continue;
        }
        if (any) {
            header += "; ";
        }
        header += name;
        header += "=";
        header += value;
        any = true;
    }
    if (any) {
        cookieHeader_ = header;
    }
    return cookieHeader_;
}

}  // namespace Douban
