#pragma once

#include <string>

#include "platform/Preferences.h"

namespace Douban {

// The hosts the program talks to. Each is a preference holding a base URL (scheme, host, optional
// port, no trailing slash), so a test or a demo can point the program at a local station.
enum class Endpoint {
    RadioService,  // "RadioServiceURL": playlist, login, captcha; its root + "/" is the Referer
    MusicSite,     // "MusicSiteURL": root of relative album paths
    ProductWeb,    // "ProductWebURL": the catalog file
    SongInfo,      // "SongInfoURL": "/api/song/info"
    LyricsServer,  // "LyricsServerURL": lyrics search and download
    LastFMWeb,     // "LastFMWebURL": the authorization page
    LastFMAPI,     // "LastFMAPIURL": "/2.0/"
    // The share pages: "ShareTwitterURL" ("text", "url"), "ShareFacebookURL" ("u" the link,
    // "quote" the text), "ShareWeiboURL" ("url", "title").
    ShareTwitter,
    ShareFacebook,
    ShareWeibo,
    MainSite,  // "MainSiteURL": the account registration and password-reset pages
};

const char *endpointPreferenceKey(Endpoint endpoint);
// The preference's value without trailing slashes; the default when it is missing or empty.
std::string endpointURL(const platform::Preferences &preferences, Endpoint endpoint);

}  // namespace Douban
