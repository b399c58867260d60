/*
 * Splits one Set-Cookie field into a cookie name and value, trimming spaces and tabs and rejecting
 * control bytes, for storing on the account.
 */
#include "douban/SetCookie.h"

#include <algorithm>

namespace Douban {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab is allowed here because trimming removes it at the ends; bytes of 0x80 and above
        // pass, so UTF-8 text survives.
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

}  // namespace

std::optional<Account::Cookie> parseSetCookie(std::string_view field) {
    // With no ';', find returns npos and the whole field is the pair.
    const std::string_view pair = field.substr(0, field.find(';'));
    // The first '=' splits, so "a=b=c" gives the value "b=c"; "x=" gives an empty value, which is
    // accepted.
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = trimmed(pair.substr(0, equals));
    const std::string_view value = trimmed(pair.substr(equals + 1));
    if (name.empty() || hasControlCharacter(name) || hasControlCharacter(value) ||
        name.find_first_of(" \t") != std::string_view::npos) {
        return std::nullopt;
    }
    return Account::Cookie{XString(name.data(), static_cast<int32_t>(name.size())),
                           XString(value.data(), static_cast<int32_t>(value.size()))};
}

}  // namespace Douban
