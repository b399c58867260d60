#pragma once

#include "toolkit/BlurKernel.h"

#include <QImage>

// The blur written plainly as the whole two-dimensional convolution, to hold the fast one to.
QImage directBlur(const QImage &image, const BlurKernel &kernel);

// A deterministic picture with what photographs have: smooth gradients, hard edges, fine noise,
// and alpha from opaque to clear (premultiplied).
QImage photoLikeImage(int width, int height);
