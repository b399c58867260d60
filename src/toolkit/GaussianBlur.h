#pragma once

#include <QImage>

#include <cstdint>

// A new image of the same pixel size, blurred with the shared kernel of the radius (see
// BlurKernel): all four channels of premultiplied BGRA, edges extended, rounded to nearest.
// Answers a null image for a null image, a side longer than kMaxBlurSide or a radius above
// BlurKernel::kMaxRadius. Safe from any thread.
QImage gaussianBlur(const QImage &image, std::uint64_t radius);

// The raster painter's own limit on a side, far beyond any artwork.
constexpr int kMaxBlurSide = 32767;
