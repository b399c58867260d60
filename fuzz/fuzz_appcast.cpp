// The update feed's parser on arbitrary text. Beyond crashes and leaks (the sanitizers), it checks
// that what it picks is sound: a build number, a shown version, and a download page that is a web
// address or nothing; and that version ordering is antisymmetric on the numbers it meets.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/Appcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto newest = app::newestAppcastItem(text);
    if (!newest) {
        return 0;
    }
    if (newest->version.empty() || newest->shortVersion.empty()) {
        std::abort();
    }
    const std::string_view page = newest->downloadPage;
    if (!page.empty() && !page.starts_with("https://") && !page.starts_with("http://")) {
        std::abort();
    }
    if (app::compareVersions(newest->version, newest->shortVersion) !=
        -app::compareVersions(newest->shortVersion, newest->version)) {
        std::abort();
    }
    return 0;
}
