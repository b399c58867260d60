/*
 * Builds the update feed's address and runs one asynchronous check against it. checkForUpdates
 * sends a GET, and its completion picks the newest item with newestAppcastItem, compares its
 * version with the current one and hands an UpdateCheckResult to the caller. The result stays
 * Failed unless the request succeeded with a 200, a text body and a readable newest item.
 */
#include "app/UpdateCheck.h"

#include <utility>

#include "douban/ServiceEndpoints.h"
#include "net/XHTTPRequest.h"

namespace app {

std::string updateFeedURL(const platform::Preferences &preferences) {
    return Douban::endpointURL(preferences, Douban::Endpoint::ProductWeb) + "/appcast.xml";
}

void checkForUpdates(const std::string &feedURL, std::string_view currentVersion,
                     UpdateCheckCompletion completion) {
    XHTTPRequest *request = XHTTPRequest::create(feedURL);
    request->setMethod("GET");
    request->setCompletionBlock(
        [request, current = std::string(currentVersion), completion = std::move(completion)] {
            UpdateCheckResult result;
            const std::string *text = request->responseText();
            if (!request->hasFailed() && request->statusCode() == 200 && text) {
                if (auto newest = newestAppcastItem(*text)) {
                    result.outcome = compareVersions(newest->version, current) > 0
                                         ? UpdateCheckResult::Outcome::Available
                                         : UpdateCheckResult::Outcome::UpToDate;
                    result.newest = std::move(*newest);
                }
            }
            // The request is released before the completion runs; result holds its own values by
            // then, so nothing handed to the caller points into the request.
            request->release();
            completion(result);
        });
    request->start();
}

}  // namespace app
