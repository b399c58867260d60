/*
 * Checks that the headset remote monitor turns key events from an input device into the program's
 * button codes, and only while the front-application tracker says this program is the player in
 * front. The fixture makes a named pipe in a temporary folder, keeps it open for writing and hands
 * its path to the monitor. The tests write raw input_event records into the pipe and pump the
 * event loop with runEventsFor or runEventsUntil so that the monitor reads them. One test does the
 * same against a real kernel device made through uinput, and the probe tests check how devices are
 * found and which names count as headsets.
 */
#include "integrations/desktop/HeadsetRemoteMonitor.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "XvfbServer.h"
#include "integrations/desktop/FrontApplicationTracker.h"
#include "support/TemporaryFolder.h"

namespace {

using desktop::HeadsetRemoteMonitor;
using namespace std::chrono_literals;

// One call of the handler as recorded; the defaulted equality lets whole lists be compared with
// EXPECT_EQ.
struct Heard {
    uint32_t code;
    bool pressed;
    bool repeat;
    bool operator==(const Heard &) const = default;
};

// Builds one event with a zeroed timestamp as the raw bytes a read of an evdev node returns, so
// records can be joined into a single write.
std::string inputEvent(uint16_t type, uint16_t code, int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return std::string(reinterpret_cast<const char *>(&event), sizeof(event));
}
// A key press followed by the SYN_REPORT that closes the kernel's report; value 1 is down, 0 (in
// release) is up and 2 is autorepeat.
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
    // The pipe is made before any test calls claimFront, the step the tests show starts the
    // monitor on this path.
    void SetUp() override {
        ASSERT_EQ(::mkfifo(devicePath_.c_str(), 0600), 0);
        // Read and write, so the pipe stays open whoever reads.
        device_ = ::open(devicePath_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(device_, 0);
        // The handler only records its three arguments: the button code, whether it is a press,
        // and whether it is a repeat.
        monitor_.setHandler([this](uint32_t code, bool pressed, bool repeat) {
            heard_.push_back({code, pressed, repeat});
        });
    }
    void TearDown() override {
        if (device_ >= 0) {
            ::close(device_);
        }
    }

    // True only when one write call took every byte; these writes are under PIPE_BUF, so the pipe
    // takes each one whole.
    bool write(const std::string &bytes) {
        return ::write(device_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Fields are built in declaration order: the path needs the folder, and the monitor needs both
    // the tracker and the path, and is destroyed before the tracker it refers to.
    TemporaryFolder folder_;
    const std::string devicePath_ = folder_ / "event7";
    int device_ = -1;
    // A tracker with no X connection, so claimFront alone decides whether this program is in
    // front.
    desktop::FrontApplicationTracker tracker_{nullptr};
    HeadsetRemoteMonitor monitor_{tracker_, devicePath_};
    std::vector<Heard> heard_;
};

TEST_F(HeadsetRemoteMonitorTest, PressesGiveCodesReleasesAndRepeatsNothing) {
    tracker_.claimFront();
    ASSERT_TRUE(monitor_.isRunning());
    // A held key: value 2 is the kernel's autorepeat, which is expected to give no call; EV_SYN
    // code 0 is SYN_REPORT.
    const std::string held = inputEvent(EV_KEY, KEY_NEXTSONG, 2) + inputEvent(EV_SYN, 0, 0);
    // Expected: PLAYPAUSE gives 0, NEXTSONG 1, PREVIOUSSONG 2, VOLUMEUP 3, VOLUMEDOWN 4 and MEDIA
    // 0 again, while the releases, the repeat, POWER and the MSC_SCAN record give nothing, so six
    // calls in all.
    const std::string all = press(KEY_PLAYPAUSE) + release(KEY_PLAYPAUSE) + press(KEY_NEXTSONG) +
                            held + release(KEY_NEXTSONG) + press(KEY_PREVIOUSSONG) +
                            press(KEY_VOLUMEUP) + press(KEY_VOLUMEDOWN) + press(KEY_MEDIA) +
                            press(KEY_POWER) + inputEvent(EV_MSC, MSC_SCAN, 0xc00cd);
    // In pieces that cut events apart.
    const size_t cut = sizeof(input_event) / 2 + 1;
    // With the 24-byte input_event of 64-bit Linux, cut is 13, so the first write ends inside the
    // first record and the monitor must keep the partial bytes until the rest arrives.
    ASSERT_TRUE(write(all.substr(0, cut)));
    runEventsFor(10ms);
    ASSERT_TRUE(write(all.substr(cut)));
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() >= 6; }));
    // After the six calls the loop runs a little longer, so any extra call would show in the
    // comparison.
    runEventsFor(20ms);
    EXPECT_EQ(heard_, (std::vector<Heard>{{0, true, false},
                                          {1, true, false},
                                          {2, true, false},
                                          {3, true, false},
                                          {4, true, false},
                                          {0, true, false}}));
}

TEST_F(HeadsetRemoteMonitorTest, StaysStoppedUntilThisProgramIsTheMostRecentPlayer) {
    // Before claimFront nothing reads the pipe, so the press stays buffered in it.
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
    // The fixture's descriptor was the pipe's only writer, so a reader holding no writer end of
    // its own then reads end of file, which the test expects to stop the monitor; -1 keeps
    // TearDown from closing it twice.
    device_ = -1;
    EXPECT_TRUE(runEventsUntil([&] { return !monitor_.isRunning(); }));
}

// A headset made by the kernel's uinput, where the machine lets the test make one and a device
// manager gives it a node: found by the probe, taken for this program alone, its presses read.
TEST(HeadsetRemoteMonitorDevice, AHeadsetIsFoundTakenAndRead) {
    // Without permission to write /dev/uinput no test device can be made, so the test skips
    // instead of failing.
    const int uinput = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (uinput < 0) {
        GTEST_SKIP() << "no writable /dev/uinput";
    }
    ::ioctl(uinput, UI_SET_EVBIT, EV_KEY);
    // The device announces key events and these four keys; UI_DEV_SETUP then gives it an identity
    // and UI_DEV_CREATE makes it appear.
    for (const int key : {KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG, KEY_VOLUMEUP}) {
        ::ioctl(uinput, UI_SET_KEYBIT, key);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1234;
    setup.id.product = 0x5678;
    std::strncpy(setup.name, "Orvella Test Headset", UINPUT_MAX_NAME_SIZE - 1);
    ASSERT_EQ(::ioctl(uinput, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(::ioctl(uinput, UI_DEV_CREATE), 0);
    std::array<char, 64> sysname{};
    // UI_GET_SYSNAME gives the device's directory name under /sys/devices/virtual/input; the event
    // entry inside it names the /dev/input file.
    ASSERT_GE(::ioctl(uinput, UI_GET_SYSNAME(sysname.size()), sysname.data()), 0);
    std::string node;
    std::error_code error;
    // The error_code form does not throw when the directory is missing; node then stays empty.
    for (const auto &entry : std::filesystem::directory_iterator(
             std::string("/sys/devices/virtual/input/") + sysname.data(), error)) {
        if (entry.path().filename().string().starts_with("event")) {
            node = "/dev/input/" + entry.path().filename().string();
        }
    }
    // A device manager creates the /dev/input node some time after the device appears, so the test
    // waits up to two seconds for it to be readable and removes the device before skipping.
    if (node.empty() || !runEventsUntil([&] { return ::access(node.c_str(), R_OK) == 0; }, 2s)) {
        ::ioctl(uinput, UI_DEV_DESTROY);
        ::close(uinput);
        GTEST_SKIP() << "no device node for the uinput device";
    }
    // The probe is expected to pick this node out of everything in /dev/input.
    EXPECT_EQ(HeadsetRemoteMonitor::probe("/dev/input"), node);

    desktop::FrontApplicationTracker tracker(nullptr);
    HeadsetRemoteMonitor monitor(tracker, node);
    std::vector<Heard> heard;
    monitor.setHandler([&](uint32_t code, bool pressed, bool repeat) {
        heard.push_back({code, pressed, repeat});
    });
    // The claim starts the monitor, which the test expects to hold an exclusive grab on the node.
    tracker.claimFront();
    ASSERT_TRUE(monitor.isRunning());
    // Nobody else may take it now.
    const int other = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    // EVIOCGRAB fails for a second grab while another descriptor holds one.
    EXPECT_NE(::ioctl(other, EVIOCGRAB, 1), 0);
    ::close(other);

    // Writing input_event records to uinput makes the kernel deliver them from the new device;
    // expected calls are 1 for NEXTSONG and 3 for VOLUMEUP, with the release giving none.
    const std::string presses = press(KEY_NEXTSONG) + release(KEY_NEXTSONG) + press(KEY_VOLUMEUP);
    ASSERT_EQ(::write(uinput, presses.data(), presses.size()),
              static_cast<ssize_t>(presses.size()));
    EXPECT_TRUE(runEventsUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<Heard>{{1, true, false}, {3, true, false}}));
    ::ioctl(uinput, UI_DEV_DESTROY);
    ::close(uinput);
}

TEST(HeadsetRemoteMonitorProbe, FindsNothingWhereThereAreNoInputDevices) {
    TemporaryFolder folder;
    // A regular file named like an event node is not an input device, so probing a folder holding
    // only it, or a folder that does not exist, gives an empty result.
    TemporaryFolder::write(folder / "event0", "not a device");
    EXPECT_FALSE(HeadsetRemoteMonitor::probe(folder.path()));
    EXPECT_FALSE(HeadsetRemoteMonitor::probe(folder / "missing"));
}

TEST(HeadsetRemoteMonitorProbe, HeadsetNames) {
    struct Case {
        const char *name;
        bool headset;
    };
    // The cases expect names marking a headset or headphones, or a Bluetooth AVRCP remote, to
    // count, while a keyboard's consumer-control device and an empty name do not.
    for (const Case c : {Case{"Jabra EVOLVE 20 MS Headset", true}, Case{"WH-1000XM3 (AVRCP)", true},
                         Case{"USB Headphone Set Consumer Control", true},
                         Case{"Logitech USB Keyboard Consumer Control", false},
                         Case{"HDA Intel PCH Headphone Mic", true}, Case{"", false}}) {
        EXPECT_EQ(HeadsetRemoteMonitor::isHeadsetName(c.name), c.headset) << c.name;
    }
}

}  // namespace
