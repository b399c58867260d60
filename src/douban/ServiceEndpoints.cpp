#include "douban/ServiceEndpoints.h"

namespace Douban {

namespace {

const char *defaultURL(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::RadioService:
            return "https://douban.fm";
        case Endpoint::MusicSite:
            return "https://music.douban.com";
        case Endpoint::ProductWeb:
            return "https://orvella.quillory.com";
    }
    return "";
}

}  // namespace

const char *endpointPreferenceKey(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::RadioService:
            return "RadioServiceURL";
        case Endpoint::MusicSite:
            return "MusicSiteURL";
        case Endpoint::ProductWeb:
            return "ProductWebURL";
    }
    return "";
}

std::string endpointURL(const platform::Preferences &preferences, Endpoint endpoint) {
    std::string url = preferences.stringValue(endpointPreferenceKey(endpoint)).value_or("");
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url.empty() ? defaultURL(endpoint) : url;
}

}  // namespace Douban
