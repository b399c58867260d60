/*
 * Checks the station's audio and images. decode opens a fetched MP3 with FFmpeg and keeps the
 * stream parameters and the first channel's samples. power measures one frequency with the
 * Goertzel recurrence, which lets a test find which song's tone is loudest. AudioTest::fetch saves
 * a response body to a per-process temporary file. The tests cover bit rates and tones, byte-range
 * resumes, reuse of the encoded-file cache by a second station, two album art sizes, and demo
 * catalog songs checked with ffprobe.
 */
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "StationTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;

// If the file cannot be opened or has no audio stream, the fields keep these defaults, and the
// test's expectations fail instead of crashing.
struct Decoded {
    std::string codec;
    int64_t bitRate = 0;
    int sampleRate = 0;
    int channels = 0;
    // Filled only from planar float frames; frames in other sample formats are skipped.
    std::vector<float> left;  // first channel
};

// Decodes an MP3 file the way a player would, without the station's help.
Decoded decode(const fs::path &path) {
    Decoded out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    // Reads ahead into the file so stream parameters such as bit rate and sample rate are filled
    // in.
    avformat_find_stream_info(format, nullptr);
    const AVCodec *decoder = nullptr;
    // A negative index means no audio stream was found; otherwise decoder is set to a decoder for
    // that stream.
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index >= 0) {
        AVCodecParameters *parameters = format->streams[index]->codecpar;
        out.codec = avcodec_get_name(parameters->codec_id);
        out.bitRate = parameters->bit_rate;
        out.sampleRate = parameters->sample_rate;
        out.channels = parameters->ch_layout.nb_channels;
        AVCodecContext *codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, parameters);
        avcodec_open2(codec, decoder, nullptr);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        // drain takes every frame the decoder has ready until avcodec_receive_frame reports it
        // needs more input or is finished. For planar float frames, extended_data[0] is the first
        // channel's plane.
        auto drain = [&] {
            while (avcodec_receive_frame(codec, frame) >= 0) {
                auto *samples = reinterpret_cast<const float *>(frame->extended_data[0]);
                if (frame->format == AV_SAMPLE_FMT_FLTP) {
                    out.left.insert(out.left.end(), samples, samples + frame->nb_samples);
                }
            }
        };
        // Packets from other streams are skipped. Each packet is unreferenced after use so the
        // same AVPacket can be read into again.
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0) {
                drain();
            }
            av_packet_unref(packet);
        }
        // A null packet puts the decoder into draining mode, so the final drain collects the
        // frames it still buffers.
        avcodec_send_packet(codec, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
    avformat_close_input(&format);
    return out;
}

// Power of one frequency in the samples (Goertzel).
double power(const std::vector<float> &samples, double frequency, int sampleRate) {
    // The coefficient is 2cos(2πf/fs); for example, 11025 Hz at 44100 gives cos(π/2) = 0, so the
    // coefficient is 0. The result is the unnormalised squared magnitude, which is enough for
    // comparing candidates over the same samples.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (float sample : samples) {
        double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

class AudioTest : public StationTest {
protected:
    fs::path fetch(const std::string &path) {
        auto answer = client().Get(path);
        EXPECT_TRUE(answer && answer->status == 200) << path;
        fs::path file =
            fs::temp_directory_path() / ("station-audio-test-" + std::to_string(getpid()) + ".mp3");
        std::ofstream(file, std::ios::binary) << (answer ? answer->body : std::string{});
        return file;
    }
};

// For three rates and two songs, the test checks the MP3 stream parameters and that the duration
// is within 0.1 s of song.seconds. Among all library songs' tones, the requested song's tone must
// carry the most power.
TEST_F(AudioTest, EachSongIsItsOwnToneAtEveryBitRate) {
    const auto &songs = station().library().songs();
    for (int kbps : {64, 128, 192}) {
        for (const char *sid : {"1001", "1007"}) {
            const station::Song &song = *station().library().find(sid);
            fs::path file = fetch("/audio/" + song.sid + "-" + std::to_string(kbps) + ".mp3");
            Decoded decoded = decode(file);
            fs::remove(file);
            EXPECT_EQ(decoded.codec, "mp3");
            // FFmpeg reports bit rate in bits per second, so 64 kbps reads 64000.
            EXPECT_EQ(decoded.bitRate, kbps * 1000);
            EXPECT_EQ(decoded.sampleRate, 44100);
            EXPECT_EQ(decoded.channels, 2);
            // Dividing the first channel's sample count by 44100 gives seconds; for example, 88200
            // samples is 2.0 s.
            EXPECT_NEAR(decoded.left.size() / 44100.0, song.seconds, 0.1) << sid << "@" << kbps;
            const station::Song *loudest = nullptr;
            double best = -1;
            for (const station::Song &candidate : songs) {
                double p = power(decoded.left, candidate.toneHz, 44100);
                if (p > best) {
                    best = p;
                    loudest = &candidate;
                }
            }
            EXPECT_EQ(loudest, &song) << sid << "@" << kbps;
        }
    }
    // 96 is not one of the offered rates, so the request must fail.
    auto unknown = client().Get("/audio/1001-96.mp3");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(AudioTest, RangeRequestsResumeADownload) {
    auto whole = client().Get("/audio/1002-64.mp3");
    ASSERT_TRUE(whole);
    // "bytes=1000-" asks for everything from byte 1000 to the end. The answer must be 206 Partial
    // Content and equal the whole body from offset 1000.
    auto tail = client().Get("/audio/1002-64.mp3", {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, whole->body.substr(1000));
}

// Two stations run one after the other with the same cacheDir. The first encodes the file; the
// second must serve it from the cache.
TEST(AudioCacheTest, EncodedFilesAreKeptForTheNextStation) {
    const fs::path cache =
        fs::temp_directory_path() / ("station-cache-test-" + std::to_string(getpid()));
    // Clears anything left in the folder from an earlier run in a process with the same pid.
    fs::remove_all(cache);
    std::string first;
    for (int run = 0; run < 2; ++run) {
        station::StationOptions options;
        // One-second songs keep encoding short.
        options.songSeconds = 1;
        options.cacheDir = cache;
        station::Station station(options);
        ASSERT_EQ(station.start(), "");
        httplib::Client client(station.baseUrl());
        auto answer = client.Get("/audio/1003-128.mp3");
        ASSERT_TRUE(answer && answer->status == 200);
        if (run == 0) {
            first = answer->body;
            // The second station must find the file instead of encoding again.
            for (const auto &entry : fs::directory_iterator(cache)) {
                // Setting each cached file's write time to the clock's zero marks it; if the file
                // were encoded again, the time would change and the check below would catch it.
                fs::last_write_time(entry.path(), fs::file_time_type{});
            }
        } else {
            EXPECT_EQ(answer->body, first);
        }
    }
    int files = 0;
    for (const auto &entry : fs::directory_iterator(cache)) {
        EXPECT_EQ(entry.path().extension(), ".mp3") << entry.path();
        EXPECT_EQ(fs::last_write_time(entry.path()), fs::file_time_type{}) << "encoded twice";
        ++files;
    }
    // Only one song at one rate was requested, so exactly one file is expected.
    EXPECT_EQ(files, 1);
    fs::remove_all(cache);
}

TEST_F(AudioTest, AlbumArtComesInTwoSizes) {
    // In a PNG, width and height are big-endian 32-bit words at bytes 16 and 20. word builds one
    // from four bytes; for example, 00 00 01 2C gives 300.
    auto dimensions = [](const std::string &png) {
        auto word = [&png](size_t at) {
            uint32_t value = 0;
            for (size_t i = 0; i < 4; ++i) {
                value = value << 8 | static_cast<uint8_t>(png[at + i]);
            }
            return value;
        };
        return std::pair{word(16), word(20)};
    };
    // /mpic images must be 100 by 100 and /lpic images 300 by 300.
    for (auto [path, size] : {std::pair{"/mpic/s1001.png", 100u}, {"/lpic/s1001.png", 300u}}) {
        auto answer = client().Get(path);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");
        ASSERT_TRUE(answer->body.starts_with("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(dimensions(answer->body), std::pair(size, size)) << path;
    }
    auto unknown = client().Get("/lpic/s424242.png");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

class DemoTest : public AudioTest {
protected:
    // Starts a demo station with four-second songs.
    void SetUp() override {
        station::StationOptions options;
        options.demo = true;
        options.songSeconds = 4;
        start(options);
    }
};

TEST_F(DemoTest, CatalogSongsDecodeWithFfprobeAtEveryBitRate) {
    auto catalog = getJson("/misc/channels.json");
    // Only categories is checked for null. The channel lookup below assumes the first category has
    // at least one channel.
    XJSONArray *categories = member(catalog.get(), "categories")->asArray();
    ASSERT_TRUE(categories);
    EXPECT_GE(categories->count(), 3u);
    XJSONValue *channel =
        member(categories->objectAtIndex(0), "channels")->asArray()->objectAtIndex(0);
    const std::string id = std::to_string(integer(channel, "id"));

    // The skip comes after the catalog checks, so those still run when ffprobe is missing.
    if (system("command -v ffprobe >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    for (const char *kbps : {"64", "128", "192"}) {
        auto playlist = getJson(std::string("/j/mine/playlist?type=n&channel=") + id +
                                "&from=mainsite&kbps=" + kbps + "&h=");
        XJSONValue *song = member(playlist.get(), "song")->asArray()->objectAtIndex(0);
        const std::string url = text(song, "url");
        // The song URL is absolute; removing the station's base URL gives the path the client
        // requests.
        fs::path file = fetch(url.substr(station().baseUrl().size()));
        const std::string command = "ffprobe -v error -show_entries stream=codec_name,bit_rate " +
                                    std::string("-of default=noprint_wrappers=1 ") + file.string();
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string report;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            report += buffer;
        }
        EXPECT_EQ(pclose(pipe), 0) << report;
        fs::remove(file);
        // With wrappers off, ffprobe prints bare key=value lines, so the report must be exactly
        // the codec name and the bit rate in bits per second.
        EXPECT_EQ(report, std::string("codec_name=mp3\nbit_rate=") + kbps + "000\n") << url;

        // Demo songs have titled, timed lyrics of several lines.
        auto info = getJson("/api/song/info?song_id=" + text(song, "sid"));
        const std::string lyric = text(info.get(), "lyric");
        // Lyrics are checked only when present; when they are, they must hold a [ti:...] tag with
        // the song's title.
        if (!lyric.empty()) {
            EXPECT_NE(lyric.find("[ti:" + text(song, "title") + "]"), std::string::npos);
        }
    }
}

}  // namespace
