#include "engine/AudioOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "SoundServerFixture.h"
#include "engine/EngineFormat.h"
#include "engine/MeterTap.h"
#include "platform/Preferences.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using enginetest::leadSilence;
using enginetest::matchingPrefix;
using enginetest::MonitorRecorder;
using enginetest::soundFrames;
using enginetest::tone;
using enginetest::waitUntil;

constexpr size_t kLeadFrames = kSampleRate / 10;
constexpr const char *kNoServer = "unix:/nonexistent/orvella-test-socket";
// The largest request the server may make: the 50 ms target length.
constexpr size_t kMaxRequestFrames = kSampleRate / 20;
// What a null sink's monitor may miss when a stream starts or resumes with sound: about 10 ms,
// a little more on a busy machine. A lost render request would be most of 50 ms.
constexpr size_t kMonitorMissFrames = kSampleRate / 50;

void write(AudioOutput &output, const std::vector<int16_t> &pcm, size_t fromFrame = 0,
           size_t frames = SIZE_MAX) {
    const size_t total = pcm.size() / 2;
    frames = std::min(frames, total - fromFrame);
    output.write(reinterpret_cast<const uint8_t *>(pcm.data() + 2 * fromFrame),
                 frames * kBytesPerFrame);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// The ring and the render step alone: the output points at no server, so it never renders on
// its own while the ring is short of full and this test is the render thread.
class RenderStepTest : public ::testing::Test {
protected:
    RenderStepTest() { tap.setEnabled(true); }
    std::vector<uint8_t> render(size_t size) {
        std::vector<uint8_t> out(size, 0xee);
        output.render(out.data(), size);
        return out;
    }
    std::atomic<bool> silent{false};
    MeterTap tap;
    AudioOutput output{200, &silent, &tap, kNoServer};
};

TEST_F(RenderStepTest, PlaysWholeRequestsOrSilenceWithoutConsuming) {
    const std::vector<uint8_t> bytes = pattern(10000);
    output.write(bytes.data(), bytes.size());
    const std::vector<uint8_t> zeros12k(12000, 0);
    EXPECT_EQ(render(12000), zeros12k);
    EXPECT_TRUE(silent);
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{});

    EXPECT_EQ(render(4000), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4000));
    EXPECT_FALSE(silent);
    EXPECT_NE(tap.copyLevels(), MeterTap::Levels{}) << "the played piece reaches the meter";

    EXPECT_EQ(render(6004), std::vector<uint8_t>(6004, 0)) << "4 bytes short";
    EXPECT_TRUE(silent);
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{}) << "an underrun rests the meter";
    EXPECT_EQ(render(6000), std::vector<uint8_t>(bytes.begin() + 4000, bytes.end()));
    EXPECT_FALSE(silent);
}

TEST_F(RenderStepTest, WrapsAroundTheEndOfTheRingBothWays) {
    const std::vector<uint8_t> bytes = pattern(kChunkBytes + 4000);
    const size_t first = kChunkBytes - 400;
    output.write(bytes.data(), first);
    EXPECT_EQ(render(first - 200),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + first - 200));
    // 400 bytes up to the end of the ring, the rest from its start.
    output.write(bytes.data() + first, 2000);
    EXPECT_EQ(render(2200),
              std::vector<uint8_t>(bytes.begin() + first - 200, bytes.begin() + first + 2000));
}

TEST_F(RenderStepTest, FlushEmptiesTheRingAndRestsTheMeter) {
    const std::vector<uint8_t> bytes = pattern(8000);
    output.write(bytes.data(), 4000);
    render(1000);
    output.flush();
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{});
    EXPECT_EQ(render(4), std::vector<uint8_t>(4, 0));
    output.write(bytes.data() + 4000, 4000);
    EXPECT_EQ(render(4000), std::vector<uint8_t>(bytes.begin() + 4000, bytes.end()));
}

TEST(VolumePreferenceTest, StoredValueIsUsedAsItStandsElseFullVolume) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvella-volume-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char *name;
        std::optional<float> stored;
        float expected;
    };
    for (const Case &c :
         {Case{"nothing stored", std::nullopt, 1.0f}, Case{"quarter", 0.25f, 0.25f},
          Case{"silent", 0.0f, 0.0f}, Case{"out of range, not clamped", 1.5f, 1.5f}}) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / (std::string(c.name) + ".json")).string();
        {
            platform::Preferences preferences(path, 0ms);
            if (c.stored) {
                AudioOutput::storeVolume(preferences, *c.stored);
            }
        }
        platform::Preferences reread(path, 0ms);
        EXPECT_EQ(AudioOutput::storedVolume(reread), c.expected);
    }
    std::filesystem::remove_all(folder);
}

// Plays through the session's sound server and records the default sink's monitor.
class AudioOutputServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = enginetest::defaultSink();
        ASSERT_FALSE(sink.empty()) << "no sound server: run the tests under scripts/with-services";
        recorder.emplace(sink + ".monitor");
        ASSERT_TRUE(recorder->waitForData()) << recorder->error();
    }
    std::vector<int16_t> sound() const { return soundFrames(recorder->samples()); }
    size_t soundFrameCount() const { return sound().size() / 2; }

    std::string sink;
    std::optional<MonitorRecorder> recorder;
    std::atomic<bool> silent{false};
    MeterTap tap;
};

TEST_F(AudioOutputServerTest, OneChunkStartsPlaybackAndTheToneArrivesBitForBit) {
    const std::vector<int16_t> pcm = leadSilence(tone(kFramesPerChunk - kLeadFrames), kLeadFrames);
    ASSERT_EQ(pcm.size() * sizeof(int16_t), kChunkBytes);
    AudioOutput output(200, &silent, &tap);
    write(output, pcm);
    EXPECT_TRUE(waitUntil([&] { return soundFrameCount() > 0; })) << "one chunk did not start";
    // Once the ring runs dry the output plays silence and says so.
    EXPECT_TRUE(waitUntil([&] { return silent.load(); }));
    std::this_thread::sleep_for(300ms);
    const std::vector<int16_t> played = sound();
    const std::vector<int16_t> expected = tone(kFramesPerChunk - kLeadFrames);
    EXPECT_EQ(matchingPrefix(played, expected), played.size());
    // What stays in the ring is less than one request.
    EXPECT_GE(played.size() / 2, expected.size() / 2 - kMaxRequestFrames);
    const std::vector<int16_t> recording = recorder->samples();
    const size_t tail = 100 * kSampleRate / 1000 * 2;
    ASSERT_GT(recording.size(), tail);
    EXPECT_TRUE(std::all_of(recording.end() - static_cast<ptrdiff_t>(tail), recording.end(),
                            [](int16_t s) { return s == 0; }));
}

TEST_F(AudioOutputServerTest, StopKeepsTheAudioAndWritingRestartsOnlyWithAFullRing) {
    const size_t toneFrames = kSampleRate;  // one second
    const std::vector<int16_t> pcm = leadSilence(tone(toneFrames), kLeadFrames);
    AudioOutput output(200, &silent, &tap);
    write(output, pcm, 0, kFramesPerChunk / 2);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(soundFrameCount(), 0u) << "half a chunk must not start playback";

    write(output, pcm, kFramesPerChunk / 2, kFramesPerChunk / 2);
    ASSERT_TRUE(waitUntil([&] { return soundFrameCount() > 0; }));
    std::this_thread::sleep_for(50ms);
    output.stop();
    std::this_thread::sleep_for(300ms);  // what was under way reaches the recorder
    const size_t atStop = soundFrameCount();
    // At least 50 ms were taken from the ring, so a 10 ms write leaves it short of full.
    write(output, pcm, kFramesPerChunk, kSampleRate / 100);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(soundFrameCount(), atStop) << "playback restarted before the ring was full";

    write(output, pcm, kFramesPerChunk + kSampleRate / 100);
    ASSERT_TRUE(waitUntil([&] { return silent.load(); }));
    std::this_thread::sleep_for(300ms);
    const std::vector<int16_t> played = sound();
    const std::vector<int16_t> expected = tone(toneFrames);
    ASSERT_GT(played.size() / 2, atStop);
    EXPECT_GE(matchingPrefix(played, expected), 2 * atStop);
    // The server pauses at once by taking back what its device had not yet played; the null
    // sink's monitor had already seen that part, so it may be heard again. The monitor also
    // misses the first few milliseconds after a resume. Beyond that nothing may be skipped.
    const std::span<const int16_t> resumed(played.begin() + 2 * static_cast<ptrdiff_t>(atStop),
                                           played.end());
    const std::optional<size_t> resumedAt = enginetest::findIn(expected, resumed);
    ASSERT_TRUE(resumedAt.has_value()) << "the resumed audio is not the tone";
    EXPECT_LE(*resumedAt, atStop + kMonitorMissFrames) << "audio was skipped at the pause";
    EXPECT_GE(*resumedAt + resumed.size() / 2, toneFrames - kMaxRequestFrames);
}

TEST_F(AudioOutputServerTest, FlushBeforeStartDropsTheWrittenAudio) {
    const std::vector<int16_t> dropped = leadSilence(tone(kSampleRate, 0.5), kLeadFrames);
    const std::vector<int16_t> kept = leadSilence(tone(kFramesPerChunk), kLeadFrames);
    AudioOutput output(200, &silent, &tap);
    write(output, dropped, 0, kFramesPerChunk / 2);
    output.flush();
    write(output, kept);
    ASSERT_TRUE(waitUntil([&] { return silent.load() && soundFrameCount() > 0; }));
    std::this_thread::sleep_for(200ms);
    const std::vector<int16_t> played = sound();
    EXPECT_EQ(matchingPrefix(played, tone(kFramesPerChunk)), played.size())
        << "flushed audio was played";
}

TEST_F(AudioOutputServerTest, FlushWhilePlayingDropsWhatTheRingHolds) {
    // A ring of one second makes the dropped part plain.
    AudioOutput output(1000, &silent, &tap);
    const size_t toneFrames = 2 * kSampleRate;
    write(output, leadSilence(tone(toneFrames), kLeadFrames));
    // write returned with a second of the tone still in the ring.
    output.flush();
    ASSERT_TRUE(waitUntil([&] { return silent.load() && soundFrameCount() > 0; }));
    std::this_thread::sleep_for(300ms);
    const std::vector<int16_t> played = sound();
    EXPECT_EQ(matchingPrefix(played, tone(toneFrames)), played.size());
    EXPECT_LT(played.size() / 2, toneFrames * 3 / 4) << "the flushed second was played";
}

TEST_F(AudioOutputServerTest, VolumeScalesTheRecordedLevel) {
    const std::vector<int16_t> pcm = leadSilence(tone(kSampleRate / 2), kLeadFrames);
    AudioOutput output(200, &silent, &tap);
    output.setVolume(0.25f);
    write(output, pcm);
    ASSERT_TRUE(waitUntil([&] { return silent.load() && soundFrameCount() > 0; }));
    std::this_thread::sleep_for(200ms);
    const std::vector<int16_t> played = sound();
    ASSERT_GT(played.size() / 2, kSampleRate / 4);
    EXPECT_EQ(matchingPrefix(played, tone(kSampleRate / 2, 0.25), 2), played.size());
}

// A second null sink, loaded for one test and removed afterwards with the old default restored.
class SecondSink {
public:
    explicit SecondSink(std::string previousDefault) : previous_(std::move(previousDefault)) {
        module_ = enginetest::run(
            "pactl load-module module-null-sink sink_name=orvella_other rate=44100 channels=2");
    }
    ~SecondSink() {
        enginetest::run("pactl set-default-sink " + previous_);
        if (!module_.empty()) {
            enginetest::run("pactl unload-module " + module_);
        }
    }
    bool loaded() const { return !module_.empty(); }

private:
    std::string previous_;
    std::string module_;
};

TEST_F(AudioOutputServerTest, DefaultDeviceChangeContinuesTheToneOnTheNewDevice) {
    SecondSink other(sink);
    ASSERT_TRUE(other.loaded());
    MonitorRecorder otherRecorder("orvella_other.monitor");
    ASSERT_TRUE(otherRecorder.waitForData()) << otherRecorder.error();

    const size_t toneFrames = 2 * kSampleRate;
    const std::vector<int16_t> pcm = leadSilence(tone(toneFrames, 0.5), kLeadFrames);
    AudioOutput output(200, &silent, &tap);
    output.setVolume(0.5f);
    auto writer = std::async(std::launch::async, [&] { write(output, pcm); });
    ASSERT_TRUE(waitUntil([&] { return soundFrameCount() > kSampleRate / 2; }));
    enginetest::run("pactl set-default-sink orvella_other");
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(waitUntil([&] { return silent.load(); }));
    std::this_thread::sleep_for(300ms);

    // The first device played a beginning of the tone, the second its continuation, at the
    // volume set before the move.
    const std::vector<int16_t> expected = tone(toneFrames, 0.25);
    const std::vector<int16_t> first = sound();
    const std::vector<int16_t> second = soundFrames(otherRecorder.samples());
    ASSERT_GT(first.size() / 2, kSampleRate / 2);
    ASSERT_GT(second.size() / 2, kSampleRate / 2) << "the tone did not move";
    EXPECT_EQ(matchingPrefix(first, expected, 2), first.size());
    const std::optional<size_t> continuedAt = enginetest::findIn(expected, second, 2);
    ASSERT_TRUE(continuedAt.has_value()) << "the new device does not play the tone";
    // A move may replay or drop what the old device had in flight, no more than a few periods.
    const auto movedAt = static_cast<ptrdiff_t>(first.size() / 2);
    EXPECT_LT(std::abs(static_cast<ptrdiff_t>(*continuedAt) - movedAt),
              static_cast<ptrdiff_t>(kSampleRate / 10));
    EXPECT_GE(*continuedAt + second.size() / 2, toneFrames - kMaxRequestFrames);
}

TEST(AudioOutputNoServerTest, DrainsInRealTimeSaysSoOnceAndKeepsWriting) {
    std::atomic<bool> silent{false};
    MeterTap tap;
    testing::internal::CaptureStderr();
    const std::vector<int16_t> pcm = tone(3 * kFramesPerChunk);
    const auto start = std::chrono::steady_clock::now();
    {
        AudioOutput output(200, &silent, &tap, kNoServer);
        auto writer = std::async(std::launch::async, [&] { write(output, pcm); });
        EXPECT_EQ(writer.wait_for(5s), std::future_status::ready) << "write blocked for ever";
        // Two chunks had to be drained before the third fitted.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 380ms);
        EXPECT_TRUE(waitUntil([&] { return silent.load(); }));
        std::this_thread::sleep_for(600ms);  // several reconnection attempts
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string message = "no sound server";
    const size_t at = errors.find(message);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(message, at + 1), std::string::npos) << errors;
}

// A sound server of the test's own on a private socket, to start and kill mid-play.
class PrivateServer {
public:
    PrivateServer()
        : folder_(std::filesystem::temp_directory_path() /
                  ("orvella-late-server-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    }
    ~PrivateServer() {
        kill();
        std::filesystem::remove_all(folder_);
    }
    std::string address() const { return "unix:" + (folder_ / "native").string(); }
    bool start() {
        const std::string dir = folder_.string();
        // Off the session bus, where the session's own server holds the sound server's name.
        enginetest::run("env -u DBUS_SESSION_BUS_ADDRESS HOME=" + dir + " XDG_RUNTIME_DIR=" + dir +
                        " pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit"
                        " --log-target=file:" +
                        dir +
                        "/pulse.log"
                        " --load='module-native-protocol-unix socket=" +
                        dir +
                        "/native'"
                        " --load='module-null-sink sink_name=late rate=44100 channels=2'"
                        " 2>/dev/null");
        started_ = true;
        return waitUntil([&] { return std::filesystem::exists(folder_ / "native"); });
    }
    void kill() {
        if (started_) {
            const std::string dir = folder_.string();
            enginetest::run("HOME=" + dir + " XDG_RUNTIME_DIR=" + dir +
                            " pulseaudio --kill 2>/dev/null");
            started_ = false;
        }
    }

private:
    std::filesystem::path folder_;
    bool started_ = false;
};

TEST(AudioOutputNoServerTest, PlaysOnEachServerThatAppearsAndOutlivesItsDeath) {
    PrivateServer server;
    std::atomic<bool> silent{false};
    MeterTap tap;
    const size_t toneFrames = 8 * kSampleRate;
    const std::vector<int16_t> pcm = tone(toneFrames);
    testing::internal::CaptureStderr();
    {
        AudioOutput output(200, &silent, &tap, server.address());
        auto writer = std::async(std::launch::async, [&] { write(output, pcm); });
        for (const char *round : {"server appears", "server restarted"}) {
            SCOPED_TRACE(round);
            std::this_thread::sleep_for(500ms);
            ASSERT_TRUE(server.start());
            MonitorRecorder recorder("late.monitor", server.address());
            ASSERT_TRUE(recorder.waitForData()) << recorder.error();
            EXPECT_TRUE(waitUntil([&] { return soundFrames(recorder.samples()).size() > 8820; }))
                << "the output did not reconnect";
            const std::vector<int16_t> played = soundFrames(recorder.samples());
            EXPECT_TRUE(enginetest::findIn(pcm, std::span(played).first(8820)).has_value());
            server.kill();
        }
        // Playback goes on into nothing: the rest of the tone is written in real time.
        EXPECT_EQ(writer.wait_for(10s), std::future_status::ready) << "write blocked for ever";
    }
    // Once per outage, never once per attempt to reconnect.
    const std::string errors = testing::internal::GetCapturedStderr();
    size_t reports = 0;
    for (size_t at = errors.find("no sound server"); at != std::string::npos;
         at = errors.find("no sound server", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 3u) << errors;
}

}  // namespace
}  // namespace engine
