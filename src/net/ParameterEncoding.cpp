/*
 * Builds the parameter-carrying parts of an HTTP request: percent-escaped query or form strings, a
 * URL with a query joined on, a multipart/form-data body and a random boundary for it. Parameters
 * keeps the name-value pairs, and the encoders read them in order through pairs().
 * encodeParameters escapes values through percentEscape. encodeMultipartBody takes a boundary such
 * as newMultipartBoundary gives, and that boundary must match the one announced in the
 * Content-Type header.
 */
#include "net/ParameterEncoding.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace net {

namespace {

bool staysUnescaped(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

// A linear search keeps first-set order, so a repeated name overwrites its value in place:
// set(a,1), set(b,2), set(a,3) encodes as "a=3&b=2".
void Parameters::set(std::string_view name, std::string_view value) {
    for (Pair &pair : pairs_) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    pairs_.emplace_back(name, value);
}

std::string percentEscape(std::string_view text, std::string_view alsoUnescaped) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is every byte escaped, at three characters each.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (staysUnescaped(c) ||
            alsoUnescaped.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: byte 0xE9 becomes "%E9" and a space
            // becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string encodeParameters(const Parameters &parameters) {
    std::string out;
    for (const auto &[name, value] : parameters.pairs()) {
        if (!out.empty()) {
            out += '&';
        }
        out += name;
        out += '=';
        out += percentEscape(value);
    }
    return out;
}

std::string urlWithQuery(std::string_view url, std::string_view encodedQuery) {
    std::string out(url);
    if (encodedQuery.empty()) {
        return out;
    }
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += encodedQuery;
    return out;
}

std::string encodeMultipartBody(std::string_view boundary, const Parameters &parameters,
                                const std::vector<FilePart> &files) {
    std::string separator = "\r\n--";
    separator += boundary;
    separator += "\r\n";

    std::string out = "--";
    out += boundary;
    out += "\r\n";
    const auto &pairs = parameters.pairs();
    for (size_t i = 0; i < pairs.size(); ++i) {
        out += "Content-Disposition: form-data; name=\"" + pairs[i].first + "\"\r\n\r\n";
        out += pairs[i].second;
        // The separator goes only between parts; the last part is followed by the closing
        // delimiter instead, so the body never ends with an empty part.
        if (i + 1 < pairs.size() || !files.empty()) {
            out += separator;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const FilePart &file = files[i];
        out += "Content-Disposition: form-data; name=\"" + file.key + "\"; filename=\"" +
               file.fileName + "\"\r\n";
        out += "Content-Type: " + file.contentType + "\r\n\r\n";
        out += file.data;
        if (i + 1 < files.size()) {
            out += separator;
        }
    }
    out += "\r\n--";
    out += boundary;
    out += "--\r\n";
    return out;
}

std::string newMultipartBoundary() {
    uint8_t bytes[16];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so the loop keeps filling from where it
    // stopped.
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        }
    }
    bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
    // Holds the 36 characters of UUID text plus the terminating NUL.
    char uuid[37];
    std::snprintf(uuid, sizeof uuid,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string("----------------") + uuid;
}

}  // namespace net
