/*
 * Maps each Endpoint to its preference key and its built-in base URL. endpointURL reads the key
 * from the preferences and falls back to the built-in URL, so a preference that is unset, empty or
 * only slashes changes nothing. Callers append paths to the result, which therefore never ends in
 * a slash.
 */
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
        case Endpoint::SongInfo:
            return "https://api.douban.com";
        case Endpoint::LyricsServer:
            return "http://ttlrcct.qianqian.com";
        case Endpoint::LastFMWeb:
            return "https://www.last.fm";
        case Endpoint::LastFMAPI:
            return "https://ws.audioscrobbler.com";
        case Endpoint::ShareTwitter:
            return "https://twitter.com/intent/tweet";
        case Endpoint::ShareFacebook:
            return "https://www.facebook.com/sharer/sharer.php";
        case Endpoint::ShareWeibo:
            return "https://service.weibo.com/share/share.php";
        case Endpoint::MainSite:
            return "https://www.douban.com";
    }
    // Every enumerator returns above; this is reached only for a value cast from outside the
    // enumeration.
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
        case Endpoint::SongInfo:
            return "SongInfoURL";
        case Endpoint::LyricsServer:
            return "LyricsServerURL";
        case Endpoint::LastFMWeb:
            return "LastFMWebURL";
        case Endpoint::LastFMAPI:
            return "LastFMAPIURL";
        case Endpoint::ShareTwitter:
            return "ShareTwitterURL";
        case Endpoint::ShareFacebook:
            return "ShareFacebookURL";
        case Endpoint::ShareWeibo:
            return "ShareWeiboURL";
        case Endpoint::MainSite:
            return "MainSiteURL";
    }
    // As in defaultURL, reached only for a value outside the enumeration.
    return "";
}

std::string endpointURL(const platform::Preferences &preferences, Endpoint endpoint) {
    std::string url = preferences.stringValue(endpointPreferenceKey(endpoint)).value_or("");
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    // The default is a string literal, so the fallback costs one copy into the returned string.
    return url.empty() ? defaultURL(endpoint) : url;
}

}  // namespace Douban
