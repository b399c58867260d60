#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace station {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// An RGB picture drawn in memory and written as PNG: album art and captcha images.
class PngImage {
public:
    PngImage(int width, int height, Rgb fill);

    void set(int x, int y, Rgb color);
    void fillRect(int x, int y, int width, int height, Rgb color);
    // Digits in a 5x7 dot font, each dot `scale` pixels square; other characters are skipped.
    void drawDigits(int x, int y, int scale, std::string_view digits, Rgb color);
    // The PNG file's bytes.
    std::string encode() const;

private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;  // rows of RGB triples
};

}  // namespace station
