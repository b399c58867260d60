#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Station.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/PlaybackHost.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "support/TemporaryFolder.h"

namespace testsupport {

// The radio service client and the playback host over preferences and a keychain of their own,
// the service and the music site at an in-process station whose songs last 20 s. A derived
// fixture destroys what it built on the host in its own destructor, which runs first.
class StationEngineTest : public ::testing::Test {
protected:
    enum class Catalog { None, Station };

    explicit StationEngineTest(Catalog catalog)
        : preferences_(folder_ / "preferences.json"),
          keychain_(std::make_unique<platform::FileKeychain>(folder_ / "keychain.json")) {
        station::StationOptions options;
        options.songSeconds = 20;
        station_ = std::make_unique<station::Station>(options);
        EXPECT_EQ(station_->start(), "");
        for (auto endpoint : {Douban::Endpoint::RadioService, Douban::Endpoint::MusicSite}) {
            preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_->baseUrl());
        }
        const std::string catalogPath = folder_ / "channels.json";
        if (catalog == Catalog::Station) {
            TemporaryFolder::write(catalogPath, station_->radio().channelsFile().body);
        }
        client_ = std::make_unique<DoubanClient>(preferences_, keychain_, catalogPath);
        host_ = std::make_unique<engine::PlaybackHost>(*client_, preferences_);
    }
    ~StationEngineTest() override {
        host_.reset();
        client_.reset();
        station_->stop();
    }

    TemporaryFolder folder_;
    platform::Preferences preferences_;
    platform::Keychain keychain_;
    std::unique_ptr<station::Station> station_;
    std::unique_ptr<DoubanClient> client_;
    std::unique_ptr<engine::PlaybackHost> host_;
};

}  // namespace testsupport
