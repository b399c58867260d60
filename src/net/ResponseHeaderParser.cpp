/*
 * Assembles the final response header from curl's header lines. Each status line starts a fresh
 * pending header, which discards the fields of interim responses. Field lines and folded
 * continuation lines add to the pending header, and the empty line decides whether the response is
 * final. After Final the caller calls take(); from then on, lines only count against kMaxBytes.
 */
#include "net/ResponseHeaderParser.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

namespace net {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool isLocation(const HeaderField &field) {
    return field.name.size() == 8 && ::strncasecmp(field.name.data(), "Location", 8) == 0;
}

}  // namespace

ResponseHeaderParser::Outcome ResponseHeaderParser::feed(std::string_view line) {
    // Counted before anything else, so interim headers and trailers all count towards the same
    // limit.
    bytes_ += line.size();
    if (bytes_ > kMaxBytes) {
        return Outcome::TooLarge;
    }
    if (taken_) {
        return Outcome::Taken;  // trailers of a chunked body
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new response: an interim one came before.
        pending_ = Header{std::string(line), -1, {}};
        complete_ = false;
        size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // Three digits or no status at all: a server's "-4" or "99999" is no answer.
            int status = -1;
            // from_chars stops at the first non-digit, so "HTTP/1.1 200 OK" reads 200; with no
            // number after the space, status stays -1.
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
            pending_.status = status >= 100 && status <= 999 ? status : -1;
        }
    } else if (line.empty()) {
        complete_ = true;
        int status = pending_.status;
        // A 3xx with a Location field is one that curl follows, so another response will come; a
        // 304, or a 3xx without Location, ends the exchange.
        bool followed = status >= 300 && status < 400 && status != 304 &&
                        std::any_of(pending_.fields.begin(), pending_.fields.end(), isLocation);
        // 101 Switching Protocols counts as final.
        bool interim = (status >= 100 && status < 200 && status != 101) || followed;
        if (!interim) {
            return Outcome::Final;
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !pending_.fields.empty()) {
        std::string &value = pending_.fields.back().value;
        value += ' ';
        value += trimmed(line);
    } else {
        // Lines without a colon are dropped.
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            pending_.fields.push_back({std::string(trimmed(line.substr(0, colon))),
                                       std::string(trimmed(line.substr(colon + 1)))});
        }
    }
    return Outcome::Taken;
}

ResponseHeaderParser::Header ResponseHeaderParser::take() {
    taken_ = true;
    return std::move(pending_);
}

}  // namespace net
