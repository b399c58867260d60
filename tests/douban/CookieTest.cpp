/*
 * Unit tests for cookie handling that need no network. parseSetCookie reduces a Set-Cookie field
 * to the name and value before its first ';', and Account::cookieHeader builds the Cookie header
 * from the pairs given to setCookies.
 */
#include <optional>
#include <string>
#include <vector>

#include "douban/Account.h"
#include "douban/SetCookie.h"
#include "gtest/gtest.h"

namespace {

TEST(DoubanSetCookie, NameAndValueOfEachField) {
    struct Case {
        const char *field;
        std::optional<std::pair<std::string, std::string>> cookie;
    };
    // Whitespace around the name and value is trimmed, and only the first '=' splits the pair. A
    // field with no '=', an empty name, or a CR, LF or other control byte gives no cookie.
    const Case cases[] = {
        {"bid=abc; Path=/; Max-Age=31536000", {{"bid", "abc"}}},
        {"dbcl2=\"1000001:tok\"; Path=/; HttpOnly", {{"dbcl2", "\"1000001:tok\""}}},
        {"  ck = x1 ", {{"ck", "x1"}}},
        {"empty=; Path=/", {{"empty", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"noequals; Path=/", std::nullopt},
        {"=value", std::nullopt},
        {"bad\r\nX-Injected: 1=v", std::nullopt},
        {"split=a\r\nX-Injected: 1", std::nullopt},
        {"nul=a\x01", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        auto cookie = Douban::parseSetCookie(c.field);
        ASSERT_EQ(cookie.has_value(), c.cookie.has_value());
        if (cookie) {
            EXPECT_EQ(cookie->first.view(), c.cookie->first);
            EXPECT_EQ(cookie->second.view(), c.cookie->second);
        }
    }
}

TEST(DoubanAccountCookies, HeaderKeepsOrderReplacesRepeatsAndDropsUnsafePairs) {
    Douban::Account account(7, {});
    EXPECT_FALSE(account.cookieHeader().has_value());

    // A repeated name keeps the place where it first appeared and takes its last value, so "bid"
    // stays first with value 3.
    account.setCookies({{"bid", "1"}, {"ck", "2"}, {"bid", "3"}});
    ASSERT_TRUE(account.cookieHeader().has_value());
    EXPECT_EQ(account.cookieHeader()->view(), "bid=3; ck=2");

    // Stored cookies come back from a preference file anyone could have edited.
    account.setCookies({{"a", "1\r\nX-Evil: 1"}, {"b;c", "2"}, {"d", "4"}});
    ASSERT_TRUE(account.cookieHeader().has_value());
    EXPECT_EQ(account.cookieHeader()->view(), "d=4");

    // If every pair is dropped there is no header at all, not an empty one.
    account.setCookies({{"a", "1\n"}});
    EXPECT_FALSE(account.cookieHeader().has_value());
}

}  // namespace
