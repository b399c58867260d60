#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/XName.h"
#include "foundation/XString.h"

namespace Douban {

// The signed-in account: the service's user id and name, and the login cookies that every
// playlist request carries. Guarded by the DoubanClient's lock.
class Account {
public:
    using Cookie = std::pair<XString, XString>;  // name, value

    Account(int32_t userId, XName userName) : userId(userId), userName(userName) {}
    virtual ~Account() = default;
    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;

    // Keeps the cookies in their order; a later cookie of a name already set replaces its value.
    void setCookies(const std::vector<Cookie> &cookies);
    const std::vector<Cookie> &cookies() const { return cookies_; }
    // "a=1; b=2", or nothing when there are no cookies. A pair whose name or value holds a control
    // character (CR, LF, ...) or whose name holds '=' or ';' is left out, so stored data can never
    // add a header line.
    const std::optional<XString> &cookieHeader();

    const int32_t userId;
    const XName userName;

private:
    std::vector<Cookie> cookies_;
    std::optional<XString> cookieHeader_;  // cached; dropped whenever the cookies change
    bool cookieHeaderBuilt_ = false;
};

}  // namespace Douban
