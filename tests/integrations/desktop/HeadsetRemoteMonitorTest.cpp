#include "integrations/desktop/HeadsetRemoteMonitor.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XvfbServer.h"
#include "integrations/desktop/FrontApplicationTracker.h"
#include "support/TemporaryFolder.h"

namespace {

using desktop::HeadsetRemoteMonitor;
using namespace std::chrono_literals;

struct Heard {
    uint32_t code;
    bool pressed;
    bool repeat;
    bool operator==(const Heard &) const = default;
};

std::string inputEvent(uint16_t type, uint16_t code, int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return std::string(reinterpret_cast<const char *>(&event), sizeof(event));
}
std::string press(uint16_t key) {
    return inputEvent(EV_KEY, key, 1) + inputEvent(EV_SYN, SYN_REPORT, 0);
}
std::string release(uint16_t key) {
    return inputEvent(EV_KEY, key, 0) + inputEvent(EV_SYN, SYN_REPORT, 0);
}

// The device is a pipe fed with events recorded as the kernel writes them (no uinput here), so
// the reading, the tracker's starts and stops and the codes are the real code's.
class HeadsetRemoteMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(devicePath_.c_str(), 0600), 0);
        // Read and write, so the pipe stays open whoever reads.
        device_ = ::open(devicePath_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(device_, 0);
        monitor_.setHandler([this](uint32_t code, bool pressed, bool repeat) {
            heard_.push_back({code, pressed, repeat});
        });
    }
    void TearDown() override {
        if (device_ >= 0) {
            ::close(device_);
        }
    }

    bool write(const std::string &bytes) {
        return ::write(device_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    TemporaryFolder folder_;
    const std::string devicePath_ = folder_ / "event7";
    int device_ = -1;
    desktop::FrontApplicationTracker tracker_{nullptr};
    HeadsetRemoteMonitor monitor_{tracker_, devicePath_};
    std::vector<Heard> heard_;
};

TEST_F(HeadsetRemoteMonitorTest, PressesGiveCodesReleasesAndRepeatsNothing) {
    tracker_.claimFront();
    ASSERT_TRUE(monitor_.isRunning());
    const std::string held = inputEvent(EV_KEY, KEY_NEXTSONG, 2) + inputEvent(EV_SYN, 0, 0);
    const std::string all = press(KEY_PLAYPAUSE) + release(KEY_PLAYPAUSE) + press(KEY_NEXTSONG) +
                            held + release(KEY_NEXTSONG) + press(KEY_PREVIOUSSONG) +
                            press(KEY_VOLUMEUP) + press(KEY_VOLUMEDOWN) + press(KEY_MEDIA) +
                            press(KEY_POWER) + inputEvent(EV_MSC, MSC_SCAN, 0xc00cd);
    // In pieces that cut events apart.
    const size_t cut = sizeof(input_event) / 2 + 1;
    ASSERT_TRUE(write(all.substr(0, cut)));
    runEventsFor(10ms);
    ASSERT_TRUE(write(all.substr(cut)));
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() >= 6; }));
    runEventsFor(20ms);
    EXPECT_EQ(heard_, (std::vector<Heard>{{0, true, false},
                                          {1, true, false},
                                          {2, true, false},
                                          {3, true, false},
                                          {4, true, false},
                                          {0, true, false}}));
}

TEST_F(HeadsetRemoteMonitorTest, StaysStoppedUntilThisProgramIsTheMostRecentPlayer) {
    EXPECT_FALSE(monitor_.isRunning());
    ASSERT_TRUE(write(press(KEY_PLAYPAUSE)));
    runEventsFor(30ms);
    EXPECT_TRUE(heard_.empty());
    // Taken, the press waiting in the device is read.
    tracker_.claimFront();
    EXPECT_TRUE(runEventsUntil([&] { return heard_.size() == 1; }));
}

TEST_F(HeadsetRemoteMonitorTest, AnUnpluggedDeviceStopsTheMonitor) {
    tracker_.claimFront();
    ASSERT_TRUE(monitor_.isRunning());
    ::close(device_);
    device_ = -1;
    EXPECT_TRUE(runEventsUntil([&] { return !monitor_.isRunning(); }));
}

TEST(HeadsetRemoteMonitorProbe, FindsNothingWhereThereAreNoInputDevices) {
    TemporaryFolder folder;
    TemporaryFolder::write(folder / "event0", "not a device");
    EXPECT_FALSE(HeadsetRemoteMonitor::probe(folder.path()));
    EXPECT_FALSE(HeadsetRemoteMonitor::probe(folder / "missing"));
}

TEST(HeadsetRemoteMonitorProbe, HeadsetNames) {
    struct Case {
        const char *name;
        bool headset;
    };
    for (const Case c : {Case{"Jabra EVOLVE 20 MS Headset", true}, Case{"WH-1000XM3 (AVRCP)", true},
                         Case{"USB Headphone Set Consumer Control", true},
                         Case{"Logitech USB Keyboard Consumer Control", false},
                         Case{"HDA Intel PCH Headphone Mic", true}, Case{"", false}}) {
        EXPECT_EQ(HeadsetRemoteMonitor::isHeadsetName(c.name), c.headset) << c.name;
    }
}

}  // namespace
