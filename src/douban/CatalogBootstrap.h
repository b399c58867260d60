#pragma once

#include <functional>
#include <string>

#include "platform/Preferences.h"
#include "platform/RunLoop.h"

// The first two steps of the process entry: put the catalog file in place before the
// DoubanClient reads it, and keep it up to date from the product's web host.
namespace Douban {

// "channels.json" in the application support folder: the copy the DoubanClient reads.
std::string installedCatalogPath();
// The catalog that ships with the program: "channels.json" among the bundle's resources.
std::string bundledCatalogPath();

// Copies the bundled catalog over the installed one when there is none yet, or when the bundled
// "timestamp" is greater than the installed one's (an installed file that does not parse counts
// as older than any stamped bundle). The copy replaces the file atomically. File errors are
// ignored: the launch goes on with whatever file is in place.
void installBundledCatalog(const std::string &installedPath, const std::string &bundledPath);

// Downloads "/misc/channels.json" from the product's web host once and, when the answer is a 200
// whose body parses as a stamped catalog, replaces the installed file atomically. Any other answer
// leaves the file untouched. `done` (optional) runs on the main thread with whether the file was
// replaced. Call on the main thread.
void refreshCatalog(const platform::Preferences &preferences, const std::string &installedPath,
                    std::function<void(bool replaced)> done = {});

// The two-hour refresh: a repeating timer on `loop` firing 5 s from now, then every 7200 s, each
// firing calling refreshCatalog(). It lasts as long as the loop unless the caller cancels it.
// `preferences` must outlive the timer.
platform::RunLoop::TimerId startCatalogRefreshTimer(platform::RunLoop &loop,
                                                    const platform::Preferences &preferences,
                                                    std::string installedPath);

}  // namespace Douban
