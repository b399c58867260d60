#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Douban {

// The channel catalog file "channels.json": a version stamp and the categories added after the
// built-in ones, each a list of channels.
struct CatalogFile {
    struct Channel {
        int64_t id = 0;  // its low 32 bits are the service's channel id
        std::string name;
    };
    struct Category {
        std::string name;
        std::vector<Channel> channels;
    };

    // Nothing when the text is not a JSON object with a "categories" array. A category or channel
    // of the wrong shape (not an object, a name that is not text, an id that is not an integer,
    // "channels" not an array) is left out on its own; the rest of the file still counts.
    static std::optional<CatalogFile> parse(std::string_view text);

    std::optional<int64_t> timestamp;  // nothing when missing or not a number
    std::vector<Category> categories;
};

}  // namespace Douban
