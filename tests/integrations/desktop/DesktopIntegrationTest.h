#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <chrono>
#include <functional>
#include <vector>

#include "douban/DoubanClient.h"
#include "douban/Playlist.h"
#include "platform/RunLoop.h"
#include "support/StationEngineTest.h"

namespace desktoptest {

using namespace std::chrono_literals;

// Runs both the Qt event loop (D-Bus traffic) and the main run loop (the client's and the host's
// completions) until done() holds; false when limit passes first.
inline bool pumpUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(5));
    }
    return true;
}

inline void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

// A call whose answer needs this thread's event loop (a service of the program under test), made
// without blocking it.
inline QDBusMessage callAndWait(QDBusConnection bus, const QDBusMessage &call) {
    QDBusPendingCall pending = bus.asyncCall(call);
    pumpUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

// The client and host over the station, and playlists asked of the client directly, whose tracks
// the tests hand to the integrations.
class DesktopIntegrationTest : public testsupport::StationEngineTest {
protected:
    DesktopIntegrationTest() : StationEngineTest(Catalog::Station) {}
    ~DesktopIntegrationTest() override {
        for (Playlist *playlist : playlists_) {
            client_->releasePlaylist(playlist);
        }
    }

    // The next playlist's first track; null when the station gave none.
    Douban::Track *fetchTrack() {
        Playlist *received = nullptr;
        bool done = false;
        client_->nextPlaylist([&](DoubanClient::PlaylistOutcome, Playlist *playlist) {
            received = playlist;
            done = true;
        });
        pumpUntil([&] { return done; });
        if (!received || received->tracks.count() == 0) {
            return nullptr;
        }
        playlists_.push_back(received);
        return received->tracks.at(0);
    }

    std::vector<Playlist *> playlists_;
};

}  // namespace desktoptest
