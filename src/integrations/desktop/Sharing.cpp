/*
 * Builds the share text and the address of a service's web share page, and opens that page through
 * the opener hook. shareText adds the service's tag to the now-playing line. sharePageAddress adds
 * the percent-encoded text and album link to the endpoint preference under each service's own
 * parameter names.
 */
#include "integrations/desktop/Sharing.h"

#include <QByteArray>
#include <QUrl>

#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "douban/Track.h"
#include "integrations/desktop/NowPlayingText.h"

namespace sharing {

namespace {

Douban::Endpoint endpointOf(Service service) {
    switch (service) {
        case Service::Twitter:
            return Douban::Endpoint::ShareTwitter;
        case Service::Facebook:
            return Douban::Endpoint::ShareFacebook;
        case Service::Weibo:
            return Douban::Endpoint::ShareWeibo;
    }
    // This is reached only by a value outside the enum, because the switch returns for every named
    // service.
    return Douban::Endpoint::ShareTwitter;
}

// Percent-encodes the UTF-8 form of the value, so spaces, "&", "#" and "♫" cannot break the query
// string.
std::string encoded(const std::string &value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

}  // namespace

std::string shareText(const Douban::Track &track, Service service) {
    std::string text = nowPlayingText(track);
    // Weibo hashtags are closed by a second '#'. For example, Weibo gives "♫ A - B #NowPlaying#",
    // and Twitter gives "♫ A - B #NowPlaying with @OrvellaApp".
    text += service == Service::Weibo ? " #NowPlaying#" : " #NowPlaying";
    if (service == Service::Twitter) {
        text += " with @OrvellaApp";
    }
    return text;
}

std::string sharePageAddress(const platform::Preferences &preferences, Service service,
                             const std::string &text, const std::string &link) {
    std::string address = Douban::endpointURL(preferences, endpointOf(service));
    // The preference may already carry parameters of its own.
    address += address.find('?') == std::string::npos ? '?' : '&';
    switch (service) {
        case Service::Twitter:
            address += "text=" + encoded(text) + "&url=" + encoded(link);
            break;
        case Service::Facebook:
            address += "u=" + encoded(link) + "&quote=" + encoded(text);
            break;
        case Service::Weibo:
            address += "url=" + encoded(link) + "&title=" + encoded(text);
            break;
    }
    return address;
}

platform::Status shareTrack(Service service, Douban::Track *track, DoubanClient &client,
                            const platform::Preferences &preferences, const UrlOpenerHook &opener) {
    if (!track) {
        // The opener is not called when there is no track.
        return platform::Error{"Nothing is playing"};
    }
    const std::string link(client.albumAddress(track).view());
    // The opener's status is returned as it is.
    return opener(sharePageAddress(preferences, service, shareText(*track, service), link));
}

}  // namespace sharing
