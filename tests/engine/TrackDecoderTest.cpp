#include "engine/TrackDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "DecoderTestSupport.h"
#include "engine/AudioFileSource.h"

using decodertest::decodeAll;
using decodertest::encodedTone;
using decodertest::frames;
using decodertest::LocalFile;

namespace {

struct GaplessCase {
    const char *name;
    int sampleRate;
    int channels;
};

void PrintTo(const GaplessCase &c, std::ostream *out) {
    *out << c.name;
}

class GaplessTest : public testing::TestWithParam<GaplessCase> {};

// The Info tag's encoder delay and padding are trimmed, so a tone of exactly two seconds comes
// out as exactly two seconds at 44100 Hz, whatever its rate and channel count.
TEST_P(GaplessTest, YieldsExactlyTheValidFramesAt44100) {
    const GaplessCase &c = GetParam();
    LocalFile file(encodedTone(c.sampleRate, c.channels, 2.0));
    int32_t trackLength = -1;
    engine::AudioFileSource source(file, &trackLength);
    ASSERT_TRUE(source.open().ok());
    EXPECT_EQ(source.duration(), 2);
    EXPECT_EQ(trackLength, 2);
    EXPECT_GT(source.dataOffset(), 0);  // the Info frame precedes the audio
    EXPECT_NEAR(source.bitRate(), 128000, 16000);

    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    const auto decoded = decodeAll(decoder);
    EXPECT_EQ(frames(decoded), 2 * 44100);
    EXPECT_EQ(decoder.framesProduced(), 2 * 44100);
    EXPECT_TRUE(decoder.queue().isDrained());
    // Every chunk but the last is a full 200 ms.
    EXPECT_EQ(decoded.chunks, 10);
}

INSTANTIATE_TEST_SUITE_P(Sources, GaplessTest,
                         testing::Values(GaplessCase{"Stereo44100", 44100, 2},
                                         GaplessCase{"Stereo48000", 48000, 2},
                                         GaplessCase{"Mono22050", 22050, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the first 20 kB of a constant-rate file have arrived: the decoder queues audio no further
// than those bytes hold, then waits; as the rest arrives it finishes the track exactly.
TEST(TrackDecoderTest, DecodesOnlyAsFarAsTheBytesHaveArrived) {
    LocalFile file(encodedTone(44100, 2, 3.0));
    file.setReceived(20000);
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());

    const auto partial = decodeAll(decoder, {}, 40);
    EXPECT_GT(partial.waits, 0);
    EXPECT_GT(frames(partial), 0);
    const double arrivedSeconds = 20000.0 * 8 / 128000;
    EXPECT_LE(frames(partial), arrivedSeconds * 44100);
    EXPECT_FALSE(decoder.queue().isFinished());

    file.setReceived(file.expectedLength());
    const auto rest = decodeAll(decoder);
    EXPECT_EQ(frames(partial) + frames(rest), 3 * 44100);
}

// One second of tone behind a 60 kB tag, as cover art or long comments make it.
std::string largeTagFile() {
    const std::string path = testing::TempDir() + "large-tag.mp3";
    const std::string command = "ffmpeg -nostdin -v error -y -i " + encodedTone(44100, 2, 1.0) +
                                " -c copy -metadata comment=" + std::string(60000, 'c') + " " +
                                path;
    return std::system(command.c_str()) == 0 ? path : std::string{};
}

// A tag larger than what has arrived at open (cover art, long comments) delays the open until
// the tag is in, instead of failing it.
TEST(TrackDecoderTest, OpensPastALargeTagStillArriving) {
    const std::string path = largeTagFile();
    ASSERT_FALSE(path.empty());
    LocalFile file(path);
    ASSERT_GT(file.expectedLength(), 60000);
    file.setReceived(16385);
    std::atomic<bool> done{false};
    std::thread arrival([&] {
        for (int64_t received = 16385; !done && received < file.expectedLength();
             received += 4096) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            file.setReceived(received);
        }
        file.setReceived(file.expectedLength());
    });
    engine::AudioFileSource source(file, nullptr);
    const bool opened = source.open().ok();
    engine::TrackDecoder decoder(source);
    const bool started = opened && decoder.start().ok();
    const auto decoded = started ? decodeAll(decoder) : decodertest::Decoded{};
    done = true;
    arrival.join();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(started);
    EXPECT_EQ(frames(decoded), 44100);
}

TEST(TrackDecoderTest, SeekZeroRestartsFromTheFirstFrame) {
    LocalFile file(encodedTone(44100, 2, 2.0));
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    const auto first = decodeAll(decoder, {}, 4);
    ASSERT_EQ(first.chunks, 4);

    decoder.seek(0);
    EXPECT_EQ(decoder.framesProduced(), 0);
    const auto again = decodeAll(decoder);
    EXPECT_EQ(frames(again), 2 * 44100);
    ASSERT_GE(again.pcm.size(), first.pcm.size());
    EXPECT_EQ(0, std::memcmp(again.pcm.data(), first.pcm.data(), first.pcm.size()));
}

TEST(TrackDecoderTest, SeekMovesToTheRequestedTime) {
    LocalFile file(encodedTone(44100, 2, 3.0));
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    decoder.seek(2000);
    EXPECT_EQ(decoder.framesProduced(), 2 * 44100);
    const auto rest = decodeAll(decoder);
    // MP3 seeks land on a frame boundary at or before the time.
    EXPECT_NEAR(frames(rest), 44100, 1152 * 2);
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Bytes the test lets arrive only after `limit`, unless the test releases them first: a call that
// waits for them cannot hang the test, and `releasedByWatchdog` tells that it waited.
class LateArrival {
public:
    LateArrival(LocalFile &file, std::chrono::seconds limit = std::chrono::seconds(10))
        : file_(file), thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!released_.wait_for(lock, limit, [this] { return done_; })) {
                  releasedByWatchdog = true;
              }
              file_.setReceived(file_.expectedLength());
          }) {}
    ~LateArrival() { release(); }
    void release() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::atomic<bool> releasedByWatchdog{false};

private:
    LocalFile &file_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;
};

// The engine thread is stuck in a seek past the arrived bytes; a seek from another thread only
// records its target and returns at once, and decoding follows the newest target.
TEST(TrackDecoderTest, SeekFromAnotherThreadNeverWaitsForAStalledDecode) {
    LocalFile file(encodedTone(44100, 2, 3.0));
    file.setReceived(20000);
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    decodeAll(decoder, {}, 2);
    LateArrival arrival(file);
    decoder.seek(2500);
    std::thread engineThread([&] { decoder.decodeNext(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    decoder.seek(0);
    EXPECT_FALSE(arrival.releasedByWatchdog) << "seek waited for the stalled decode";
    arrival.release();
    engineThread.join();
    const auto rest = decodeAll(decoder);
    EXPECT_EQ(frames(rest), 3 * 44100);
}

// Raises the flag a little later, from another thread, as a command reaches the engine thread.
std::thread raiseLater(std::atomic<bool> &flag) {
    return std::thread([&flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag = true;
    });
}

// An open that waits for the rest of a large tag gives up when a command comes, and a later open
// starts over and plays the song once the bytes are in.
TEST(AudioFileSourceTest, OpenWaitingForBytesGivesWayToACommand) {
    const std::string path = largeTagFile();
    ASSERT_FALSE(path.empty());
    LocalFile file(path);
    file.setReceived(16385);
    std::atomic<bool> commandPending{false};
    engine::AudioFileSource source(file, nullptr, [&] { return commandPending.load(); });
    {
        LateArrival arrival(file);
        std::thread command = raiseLater(commandPending);
        EXPECT_FALSE(source.open().ok());
        EXPECT_FALSE(arrival.releasedByWatchdog) << "the open waited for the bytes";
        EXPECT_TRUE(source.wasInterrupted());
        command.join();
    }
    commandPending = false;
    ASSERT_TRUE(source.open().ok());
    EXPECT_FALSE(source.wasInterrupted());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    EXPECT_EQ(frames(decodeAll(decoder)), 44100);
}

// A seek past the arrived bytes gives way to a command, and is taken up again by the next
// decodeNext: once the bytes are in, decoding goes on from the time sought.
TEST(TrackDecoderTest, SeekWaitingForBytesGivesWayToACommandAndIsTakenUpAgain) {
    LocalFile file(encodedTone(44100, 2, 3.0));
    file.setReceived(20000);
    std::atomic<bool> commandPending{false};
    engine::AudioFileSource source(file, nullptr, [&] { return commandPending.load(); });
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    decodeAll(decoder, {}, 2);
    decoder.seek(2500);
    {
        LateArrival arrival(file);
        std::thread command = raiseLater(commandPending);
        EXPECT_TRUE(decoder.decodeNext());
        EXPECT_FALSE(arrival.releasedByWatchdog) << "the seek waited for the bytes";
        EXPECT_FALSE(decoder.queue().pop()) << "the interrupted seek queued audio";
        command.join();
        commandPending = false;
    }
    const auto rest = decodeAll(decoder);
    // MP3 seeks land on a frame boundary at or before the time.
    EXPECT_NEAR(frames(rest), 44100 / 2, 1152 * 2);
}

// A read inside the demuxer that must wait (here it reads through 60 kB of junk in the middle of
// the stream in one step) gives way to a command too; decoding then resumes at the time reached,
// repeating no more than a seek does, and goes on once the bytes are in.
TEST(TrackDecoderTest, ReadWaitingForBytesGivesWayToACommandAndDecodingResumes) {
    std::vector<uint8_t> bytes = decodertest::readFile(encodedTone(44100, 2, 3.0));
    // A frame boundary about a second in: two frame headers 417 or 418 bytes apart.
    auto isSync = [&](size_t at) { return bytes[at] == 0xff && (bytes[at + 1] & 0xe0) == 0xe0; };
    size_t junkAt = 16000;
    while (!(isSync(junkAt) && (isSync(junkAt + 417) || isSync(junkAt + 418)))) {
        ASSERT_LT(++junkAt, 24000u);
    }
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(junkAt), 60000, 0);
    const std::string path = testing::TempDir() + "junk-inside.mp3";
    writeFile(path, bytes);
    int64_t uninterrupted = 0;
    {
        LocalFile whole(path);
        engine::AudioFileSource source(whole, nullptr);
        ASSERT_TRUE(source.open().ok());
        engine::TrackDecoder decoder(source);
        ASSERT_TRUE(decoder.start().ok());
        uninterrupted = frames(decodeAll(decoder));
    }
    LocalFile file(path);
    file.setReceived(static_cast<int64_t>(junkAt) + 30000);
    std::atomic<bool> commandPending{false};
    engine::AudioFileSource source(file, nullptr, [&] { return commandPending.load(); });
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    decodertest::Decoded first;
    {
        LateArrival arrival(file);
        std::thread command = raiseLater(commandPending);
        // Until the command comes the decoder waits inside the junk; after it every call gives
        // way at the same place.
        first = decodeAll(decoder, {}, 50);
        EXPECT_FALSE(arrival.releasedByWatchdog) << "the read waited for the bytes";
        command.join();
        commandPending = false;
    }
    EXPECT_FALSE(decoder.queue().isFinished());
    const auto rest = decodeAll(decoder);
    EXPECT_GE(frames(first) + frames(rest), uninterrupted);
    // As after any seek: the frame at or before the time, and the decoder's warm-up.
    EXPECT_LE(frames(first) + frames(rest), uninterrupted + 2 * 1152);
}

TEST(TrackDecoderTest, FailedDownloadEndsTheTrack) {
    LocalFile file(encodedTone(44100, 2, 3.0));
    file.setReceived(20000);
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    decodeAll(decoder, {}, 30);
    file.fail();
    EXPECT_FALSE(decoder.decodeNext());
    EXPECT_TRUE(decoder.queue().isFinished());
}

TEST(AudioFileSourceTest, FileThatIsNotAudioFailsToOpen) {
    const std::string path = testing::TempDir() + "not-audio.bin";
    const std::vector<std::vector<uint8_t>> contents = {
        std::vector<uint8_t>(std::begin("<html><body>404 Not Found</body></html>"),
                             std::end("<html><body>404 Not Found</body></html>")),
        std::vector<uint8_t>(40000, 0),
        std::vector<uint8_t>(1, 0xff),
    };
    for (const auto &bytes : contents) {
        writeFile(path, bytes);
        LocalFile file(path);
        int32_t trackLength = 77;
        engine::AudioFileSource source(file, &trackLength);
        EXPECT_FALSE(source.open().ok()) << bytes.size() << " bytes";
        EXPECT_FALSE(source.isOpen());
        EXPECT_EQ(trackLength, 77);
    }
}

// Damaged bytes anywhere (header, Info tag, frames) and a file cut short must never crash or
// hang; whatever decodes is whole frames.
TEST(TrackDecoderTest, CorruptedBytesNeverCrash) {
    const auto original = decodertest::readFile(encodedTone(44100, 2, 1.0));
    const std::string path = testing::TempDir() + "corrupt.mp3";
    for (size_t stride : {7, 97, 1001}) {
        for (size_t start : {0, 3, 400}) {
            auto bytes = original;
            for (size_t i = start; i < bytes.size(); i += stride) {
                bytes[i] ^= static_cast<uint8_t>(0x5a + i);
            }
            writeFile(path, bytes);
            LocalFile file(path);
            engine::AudioFileSource source(file, nullptr);
            if (!source.open().ok()) {
                continue;
            }
            engine::TrackDecoder decoder(source);
            if (!decoder.start().ok()) {
                continue;
            }
            const auto decoded = decodeAll(decoder, {}, 1000);
            EXPECT_TRUE(decoder.queue().isFinished()) << stride << "/" << start;
            EXPECT_EQ(decoded.pcm.size() % engine::kBytesPerFrame, 0u);
        }
    }
    // A header of another format the demuxer knows, claiming a rate near 1 GHz, fails the open
    // instead of building a resampler for it (found by the fuzzer as a time-out).
    std::vector<uint8_t> apc = {'C', 'R', 'Y', 'O', '_', 'A', 'P', 'C', 0, 0, 0, 0};
    apc.insert(apc.end(), 98, ':');
    const uint8_t apcTail[] = {0x32, 0x00, 0x55, 0xbf, 0xb5, 0xff, 0xff, 0xda, 0x7e, 0x12, 0x85,
                               0x90, 0x8e, 0x18, 0,    0,    0,    0,    0,    0,    0,    0,
                               0,    0,    0,    0,    0x24, 0,    0,    0,    0x0b};
    apc.insert(apc.end(), std::begin(apcTail), std::end(apcTail));
    writeFile(path, apc);
    {
        LocalFile file(path);
        engine::AudioFileSource source(file, nullptr);
        EXPECT_FALSE(source.open().ok());
    }

    auto cut = original;
    cut.resize(cut.size() / 2);
    writeFile(path, cut);
    LocalFile file(path);
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    const auto decoded = decodeAll(decoder, {}, 1000);
    EXPECT_TRUE(decoder.queue().isFinished());
    EXPECT_LT(frames(decoded), 44100);
}

TEST(ChunkQueueTest, KeepsOrderAndEndsOnlyWhenFinishedAndEmpty) {
    engine::ChunkQueue queue;
    EXPECT_FALSE(queue.pop());
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {4};
    queue.push(a, 3);
    queue.push(b, 1);
    queue.finish();
    EXPECT_TRUE(queue.isFinished());
    EXPECT_FALSE(queue.isDrained());
    auto first = queue.pop();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size, 3u);
    EXPECT_EQ(first->bytes[2], 3);
    auto second = queue.pop();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes[0], 4);
    EXPECT_TRUE(queue.isDrained());
}

}  // namespace
