/*
 * Reads an update feed with pugixml and picks its newest release. newestAppcastItem finds the
 * prefix the rss root binds to the sparkle namespace and builds the qualified attribute names from
 * it. It then walks the channel's items, skips any whose enclosure has no build number after
 * trimming, and keeps the candidate that compareVersions ranks highest. compareVersions splits
 * both versions at dots with nextPart and compares part by part, numerically when both parts are
 * digit runs and by character order otherwise.
 */
#include "app/Appcast.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace app {

namespace {

constexpr std::string_view kSparkleNamespace =
    "http://www.andymatuschak.org/xml-namespaces/sparkle";

// The prefix the feed binds to the sparkle namespace; "sparkle" when it binds none.
std::string sparklePrefix(const pugi::xml_node &root) {
    // Only the root element's own declarations are looked at; a binding made on a deeper element
    // is not seen here.
    for (const pugi::xml_attribute &attribute : root.attributes()) {
        const std::string_view name = attribute.name();
        if (name.starts_with("xmlns:") && attribute.value() == kSparkleNamespace) {
            // 6 is the length of "xmlns:", so "xmlns:sp" yields "sp".
            return std::string(name.substr(6));
        }
    }
    return "sparkle";
}

bool isWebAddress(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // Example: "  1.2 \n" has first 2 and last 4, giving substr(2, 3), which is "1.2".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The next dot-separated part of a version, taken off its front.
std::string_view nextPart(std::string_view &version) {
    const size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    // "1.2" yields "1" and then "2"; the last part leaves an empty version, which is how
    // compareVersions knows a side is used up.
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    return part;
}

bool allDigits(std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<AppcastItem> newestAppcastItem(std::string_view xml) {
    pugi::xml_document document;
    // Only text pugixml cannot parse gives nothing here; a well-formed document without an rss
    // root goes on, and its null nodes yield no items.
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return std::nullopt;
    }
    const pugi::xml_node root = document.child("rss");
    const std::string prefix = sparklePrefix(root);
    const std::string versionName = prefix + ":version";
    const std::string shortVersionName = prefix + ":shortVersionString";
    std::optional<AppcastItem> newest;
    for (const pugi::xml_node &item : root.child("channel").children("item")) {
        const pugi::xml_node enclosure = item.child("enclosure");
        AppcastItem candidate;
        // A missing attribute reads as an empty string in pugixml, so a missing build number and a
        // blank one both skip the item.
        candidate.version = trimmed(enclosure.attribute(versionName.c_str()).value());
        if (candidate.version.empty()) {
            continue;
        }
        candidate.shortVersion = trimmed(enclosure.attribute(shortVersionName.c_str()).value());
        if (candidate.shortVersion.empty()) {
            candidate.shortVersion = candidate.version;
        }
        candidate.title = trimmed(item.child_value("title"));
        // The link is tried first, then the enclosure's url; when neither is an http(s) address,
        // downloadPage stays empty.
        for (std::string_view address :
             {trimmed(item.child_value("link")), trimmed(enclosure.attribute("url").value())}) {
            if (isWebAddress(address)) {
                candidate.downloadPage = address;
                break;
            }
        }
        // Strictly greater, so of items with equal build numbers the one listed first is kept;
        // "1.10" replaces "1.9".
        if (!newest || compareVersions(candidate.version, newest->version) > 0) {
            newest = std::move(candidate);
        }
    }
    return newest;
}

int compareVersions(std::string_view a, std::string_view b) {
    // Runs until both sides are used up, and an empty part becomes "0" below, so "1.0" equals "1".
    while (!a.empty() || !b.empty()) {
        std::string_view left = nextPart(a);
        std::string_view right = nextPart(b);
        if (left.empty()) {
            left = "0";
        }
        if (right.empty()) {
            right = "0";
        }
        if (allDigits(left) && allDigits(right)) {
            // Leading zeros go but one digit always stays ("007" becomes "7", "000" becomes "0"),
            // so the longer digit run is the larger number with no conversion that could overflow.
            left = left.substr(std::min(left.find_first_not_of('0'), left.size() - 1));
            right = right.substr(std::min(right.find_first_not_of('0'), right.size() - 1));
            if (left.size() != right.size()) {
                return left.size() < right.size() ? -1 : 1;
            }
        }
        // Digit runs of equal length order correctly as text; any other pair falls back to
        // character order, so "2a" comes after "10".
        if (const int order = left.compare(right); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace app
