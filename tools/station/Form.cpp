/*
 * Decodes URL-encoded text. parseForm splits the text on '&', splits each piece at its first '=',
 * and decodes both halves with percentDecode. A broken escape anywhere fails the whole text.
 */
#include "Form.h"

namespace station {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Two characters must follow the '%', so a "%4" at the end fails. Either letter case
            // is accepted: "%2B" and "%2b" both give 2*16+11 = 43, which is '+'.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<FormFields> parseForm(std::string_view text) {
    FormFields fields;
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2" or after a trailing '&', are skipped. A piece without '='
        // becomes a name with an empty value.
        if (piece.empty()) {
            continue;
        }
        size_t eq = piece.find('=');
        auto name = percentDecode(piece.substr(0, eq));
        auto value =
            percentDecode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
        if (!name || !value) {
            return std::nullopt;
        }
        fields[*name] = *value;
    }
    return fields;
}

}  // namespace station
