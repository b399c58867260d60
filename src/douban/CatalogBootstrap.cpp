/*
 * Keeps the channel catalog file on disk current from two sources: the copy bundled with the
 * program, weighed by the files' timestamps, and a download from the product web host repeated by
 * a run-loop timer. Both paths parse the text with CatalogFile before writing, create the folder
 * and write through AtomicFile.
 */
#include "douban/CatalogBootstrap.h"

#include <unistd.h>

#include <filesystem>

#include "douban/CatalogFile.h"
#include "douban/ServiceEndpoints.h"
#include "net/XHTTPRequest.h"
#include "platform/AtomicFile.h"
#include "platform/BundleResources.h"
#include "platform/XdgPaths.h"
#include "prefs/AppFolders.h"

namespace Douban {

namespace {

constexpr const char *kCatalogName = "channels.json";

// A file that cannot be read, does not parse or has no timestamp yields nothing, which the install
// decision treats as unstamped.
std::optional<int64_t> stampOf(const platform::FileContents &contents) {
    if (contents.error != 0) {
        return std::nullopt;
    }
    auto file = CatalogFile::parse(contents.bytes);
    return file ? file->timestamp : std::nullopt;
}

std::string folderOf(const std::string &path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

std::string installedCatalogPath() {
    return prefs::applicationSupportFolder() + "/" + kCatalogName;
}

std::string bundledCatalogPath() {
    return platform::bundleResourcePath(kCatalogName);
}

void installBundledCatalog(const std::string &installedPath, const std::string &bundledPath) {
    const platform::FileContents bundled = platform::readWholeFile(bundledPath);
    if (bundled.error != 0) {
        return;  // nothing to install; the launch goes on with the file in place
    }
    const platform::FileContents installed = platform::readWholeFile(installedPath);
    // Any result other than "not found", including other read errors, goes to the stamp
    // comparison; only a missing file is replaced without one.
    if (installed.error != ENOENT) {
        const std::optional<int64_t> bundledStamp = stampOf(bundled);
        const std::optional<int64_t> installedStamp = stampOf(installed);
        // Example: bundled 20 over installed 18 installs; 18 over 18 keeps the file; an unstamped
        // bundle never replaces an existing file; an unstamped or unparsable installed file gives
        // way to any stamped bundle.
        if (!bundledStamp || (installedStamp && *bundledStamp <= *installedStamp)) {
            return;
        }
    }
    platform::makeFolders(folderOf(installedPath), 0755);
    // A failed copy is ignored: the DoubanClient falls back to the built-in channels.
    (void)platform::AtomicFile::write(installedPath, bundled.bytes);
}

void refreshCatalog(const platform::Preferences &preferences, const std::string &installedPath,
                    std::function<void(bool replaced)> done) {
    XHTTPRequest *request = XHTTPRequest::create(endpointURL(preferences, Endpoint::ProductWeb) +
                                                 "/misc/channels.json");
    request->setMethod("GET");
    request->setCompletionBlock([request, installedPath, done = std::move(done)] {
        bool replaced = false;
        const std::string *text = request->responseText();
        if (!request->hasFailed() && request->statusCode() == 200 && text) {
            auto file = CatalogFile::parse(*text);
            if (file && file->timestamp) {
                platform::makeFolders(folderOf(installedPath), 0755);
                // Only a catalog with a timestamp is written, so the launch comparison always has
                // a stamp to weigh against the next bundle.
                replaced = platform::AtomicFile::write(installedPath, *text).ok();
            }
        }
        // Failures are silent: the installed file stays until the next firing.
        if (done) {
            done(replaced);
        }
        request->release();
    });
    request->start();
}

platform::RunLoop::TimerId startCatalogRefreshTimer(platform::RunLoop &loop,
                                                    const platform::Preferences &preferences,
                                                    std::string installedPath) {
    using std::chrono::seconds;
    // Preferences are captured by reference and the path by value; each firing starts a fresh
    // request, independent of any earlier one still running.
    return loop.addTimer(seconds(5), seconds(7200), [&preferences, installedPath] {
        refreshCatalog(preferences, installedPath);
    });
}

}  // namespace Douban
