/*
 * Keeps an RGB pixel grid and writes it as a minimal PNG: the signature, an IHDR chunk for 8-bit
 * RGB, one zlib-compressed IDAT chunk and an IEND chunk. Every drawing call goes through set,
 * which drops pixels outside the picture, so rectangles and digits may overhang the edges. Digits
 * are drawn from the bit rows in kDigits, one filled square per set bit.
 */
#include "PngImage.h"

#include <zlib.h>

#include <algorithm>

namespace station {

namespace {

// Rows of five dots, the leftmost in bit 4.
constexpr uint8_t kDigits[10][7] = {{14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},
                                    {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},
                                    {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14},
                                    {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},
                                    {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12}};

void appendBigEndian(std::string &out, uint32_t value) {
    // Most significant byte first, as PNG stores numbers: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift & 0xff);
    }
}

void appendChunk(std::string &out, const char *type, const std::string &data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the four type bytes and the data but not the length. type must point at four
    // characters.
    std::string typed = std::string(type, 4) + data;
    out += typed;
    appendBigEndian(out, static_cast<uint32_t>(crc32(
                             0, reinterpret_cast<const Bytef *>(typed.data()), typed.size())));
}

}  // namespace

PngImage::PngImage(int width, int height, Rgb fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 3) {
    fillRect(0, 0, width, height, fill);
}

void PngImage::set(int x, int y, Rgb color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    uint8_t *pixel = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    pixel[0] = color.r;
    pixel[1] = color.g;
    pixel[2] = color.b;
}

void PngImage::fillRect(int x, int y, int width, int height, Rgb color) {
    for (int row = std::max(y, 0); row < std::min(y + height, height_); ++row) {
        for (int column = std::max(x, 0); column < std::min(x + width, width_); ++column) {
            set(column, row, color);
        }
    }
}

void PngImage::drawDigits(int x, int y, int scale, std::string_view digits, Rgb color) {
    for (char c : digits) {
        if (c < '0' || c > '9') {
            continue;
        }
        for (int row = 0; row < 7; ++row) {
            for (int dot = 0; dot < 5; ++dot) {
                // Dot 0 tests bit 4 and dot 4 tests bit 0. The advance of 6*scale below leaves one
                // blank column between digits.
                if (kDigits[c - '0'][row] >> (4 - dot) & 1) {
                    fillRect(x + dot * scale, y + row * scale, scale, scale, color);
                }
            }
        }
        x += 6 * scale;
    }
}

std::string PngImage::encode() const {
    std::string raw;
    raw.reserve((static_cast<size_t>(width_) * 3 + 1) * height_);
    for (int row = 0; row < height_; ++row) {
        // Each row starts with its filter byte, so the raw data is height*(width*3+1) bytes; a
        // 250x40 picture gives 40*751 = 30040.
        raw += '\0';  // filter type: none
        raw.append(reinterpret_cast<const char *>(&pixels_[static_cast<size_t>(row) * width_ * 3]),
                   static_cast<size_t>(width_) * 3);
    }
    uLongf size = compressBound(raw.size());
    std::string compressed(size, '\0');
    // compressBound is zlib's worst-case size. compress2 stores the real size in size, and the
    // string is trimmed to it.
    compress2(reinterpret_cast<Bytef *>(compressed.data()), &size,
              reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 6);
    compressed.resize(size);

    std::string header;
    appendBigEndian(header, static_cast<uint32_t>(width_));
    appendBigEndian(header, static_cast<uint32_t>(height_));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace station
