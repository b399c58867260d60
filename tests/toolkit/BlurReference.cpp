/*
 * Reference code for the blur tests. directBlur computes every output channel as the full weighted
 * sum over the kernel's square of pixels, and photoLikeImage builds a repeatable premultiplied
 * picture. The reference is slow but direct, so the fast blur can be compared with it pixel by
 * pixel on such pictures.
 */
#include "BlurReference.h"

#include <algorithm>
#include <cstdint>

QImage directBlur(const QImage &image, const BlurKernel &kernel) {
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    const auto size = static_cast<int>(kernel.size());
    // For radius 16 the size is 109, so half is 54, and kernel index 54 falls on the output pixel
    // itself.
    const int half = size / 2;
    const std::int64_t divisor = kernel.divisor();
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        uchar *out = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                std::int64_t sum = 0;
                for (int ky = 0; ky < size; ++ky) {
                    const uchar *row =
                        source.constScanLine(std::clamp(y + ky - half, 0, height - 1));
                    for (int kx = 0; kx < size; ++kx) {
                        const int sx = std::clamp(x + kx - half, 0, width - 1);
                        sum += kernel.weight(kx, ky) * row[sx * 4 + c];
                    }
                }
                // Adding half the divisor rounds to nearest. When the weights sum to the divisor a
                // uniform channel stays exact: (255·32657 + 16328) / 32657 = 255.
                out[x * 4 + c] = static_cast<uchar>((sum + divisor / 2) / divisor);
            }
        }
    }
    return result;
}

QImage photoLikeImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A fixed seed makes the picture the same on every run, and the shift-and-xor steps below
    // advance it once per pixel.
    std::uint32_t noise = 0x9e3779b9u;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The grain lies between −20 and 20.
            const int grain = static_cast<int>(noise % 41) - 20;
            // A flat square over the middle third of the width, from a quarter of the way down,
            // gives hard edges against the gradients.
            const bool insideSquare = x > width / 3 && x < 2 * width / 3 && y > height / 4;
            int red = insideSquare ? 230 : 255 * x / std::max(1, width - 1);
            int green = insideSquare ? 20 : 255 * y / std::max(1, height - 1);
            int blue = (x / 3 + y / 3) % 2 == 0 ? 200 : 40;
            // The leftmost sixth fades from clear at the top to opaque at the bottom.
            const int alpha = x < width / 6 ? 255 * y / std::max(1, height - 1) : 255;
            red = std::clamp(red + grain, 0, 255);
            green = std::clamp(green - grain, 0, 255);
            blue = std::clamp(blue + grain / 2, 0, 255);
            // Each colour channel is scaled by alpha, so the stored pixel is valid premultiplied
            // data.
            line[x] = qRgba(red * alpha / 255, green * alpha / 255, blue * alpha / 255, alpha);
        }
    }
    return image;
}
