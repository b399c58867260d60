#include "BenchDocuments.h"

#include <cstdint>
#include <cstdio>

namespace {

// Fixed-seed generator: the documents must not change between runs.
class Random {
public:
    // A linear congruential step on 64-bit state that wraps modulo 2^64; shifting right by 33
    // keeps only the upper 31 bits, so the result is always below 2^31.
    uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33);
    }
    // The caller must pass a nonzero n. The modulo gives a value in [0, n) with a slight bias
    // toward low values, which does not matter here.
    uint32_t below(uint32_t n) { return next() % n; }

private:
    // Every Random starts from this same state, which is what makes every generated document
    // repeat exactly.
    uint64_t state_ = 20130101;
};

const char *const kHanzi[] = {"旅", "行", "的", "意", "义", "夜", "空", "中", "最", "亮",
                              "星", "海", "风", "光", "年", "少", "梦", "城", "雨", "歌"};

void appendHanzi(std::string &out, Random &random, int count) {
    for (int i = 0; i < count; ++i) {
        // Each pick appends one whole multi-byte UTF-8 string from the table, so the output never
        // holds a split character.
        out += kHanzi[random.below(sizeof kHanzi / sizeof kHanzi[0])];
    }
}

// The service writes non-ASCII title text as \u escapes and slashes as "\/".
void appendEscapedHanzi(std::string &out, Random &random, int count) {
    static const uint16_t kCodes[] = {0x65c5, 0x884c, 0x7684, 0x610f, 0x4e49, 0x591c, 0x7a7a,
                                      0x4e2d, 0x6700, 0x4eae, 0x661f, 0x6d77, 0x98ce, 0x5149};
    char escape[8];
    for (int i = 0; i < count; ++i) {
        // %04x pads to four lowercase hex digits, so every escape is exactly six characters.
        snprintf(escape, sizeof escape, "\\u%04x",
                 kCodes[random.below(sizeof kCodes / sizeof kCodes[0])]);
        out += escape;
    }
}

void appendSong(std::string &out, Random &random) {
    char number[32];
    // sid falls in [100000, 9099999] and album in [1000000, 9999999], so both are always six or
    // seven digits long.
    uint32_t sid = 100000 + random.below(9000000);
    uint32_t album = 1000000 + random.below(9000000);
    // The C++ literal "\\/" emits the two characters \/, the escaped slash a parser has to
    // unescape.
    out += "{\"album\":\"\\/subject\\/";
    out += std::to_string(album);
    out += "\\/\",\"picture\":\"http:\\/\\/img3.douban.com\\/mpic\\/s";
    out += std::to_string(album);
    out += ".jpg\",\"artist\":\"";
    // 2 + below(3) gives 2 to 4 characters; the title below gets 2 to 5 escapes and the album
    // title 2 to 5 characters.
    appendHanzi(out, random, 2 + random.below(3));
    out += "\",\"url\":\"http:\\/\\/mr3.douban.com\\/view\\/p";
    out += std::to_string(sid);
    out += ".mp3\",\"title\":\"";
    appendEscapedHanzi(out, random, 2 + random.below(4));
    out += "\",\"length\":";
    // length is a number in seconds from 120 to 419.
    out += std::to_string(120 + random.below(300));
    out += ",\"sid\":\"";
    out += std::to_string(sid);
    out += "\",\"albumtitle\":\"";
    appendHanzi(out, random, 2 + random.below(4));
    out += "\",\"like\":";
    // Only one value of four gives "1", so roughly a quarter of the songs are liked.
    out += random.below(4) == 0 ? "1" : "0";
    // The rating runs from 3.0 to 4.9 in 0.1 steps; for example, below(20) = 7 gives 3.7, printed
    // as "3.7".
    snprintf(number, sizeof number, "%.1f", 3.0 + random.below(20) / 10.0);
    out += ",\"rating_avg\":";
    out += number;
    out += ",\"subtype\":\"\"}";
}

}  // namespace

// A comma goes before every record but the first. With songs <= 0 the result is {"r":0,"song":[]}.
std::string BenchDocuments::playlistAnswer(int songs) {
    Random random;
    std::string out = "{\"r\":0,\"song\":[";
    for (int i = 0; i < songs; ++i) {
        if (i > 0) {
            out += ',';
        }
        appendSong(out, random);
    }
    out += "]}";
    return out;
}

// Six categories of 24 channels each gives 144 channels, with ids running from 100 to 243 across
// categories.
std::string BenchDocuments::channelCatalog() {
    Random random;
    static const char *const kCategories[] = {"品牌兆赫",    "DJ 兆赫",     "心情 / 场景",
                                              "语言 / 年代", "风格 / 流派", "艺术家"};
    std::string out = "{\n  \"timestamp\": 1356998400,\n  \"categories\": [\n";
    int id = 100;
    for (size_t c = 0; c < sizeof kCategories / sizeof kCategories[0]; ++c) {
        // An empty separator for the first category and ",\n" before each later one keeps the
        // array valid JSON.
        out += c ? ",\n" : "";
        out += "    {\n      \"name\": \"";
        out += kCategories[c];
        out += "\",\n      \"channels\": [\n";
        for (int i = 0; i < 24; ++i) {
            out += i ? ",\n" : "";
            out += "        {\"id\": " + std::to_string(id++) + ", \"name\": \"";
            appendHanzi(out, random, 2 + random.below(3));
            out += "\"}";
        }
        out += "\n      ]\n    }";
    }
    out += "\n  ]\n}\n";
    return out;
}
