#pragma once

#include <cstdint>
#include <vector>

// The square integer Gaussian kernel of one blur radius. Immutable after construction, so a
// kernel from the cache may be read from any thread.
class BlurKernel {
public:
    // Beyond this the kernel (over 3 million weights at 64) costs more than any view can use,
    // and from about 240 on every weight rounds to zero.
    static constexpr std::uint64_t kMaxRadius = 64;

    // The shared kernel for a radius, built on first use and kept for the life of the process;
    // null when the radius is above kMaxRadius. Safe from any thread.
    static const BlurKernel *forRadius(std::uint64_t radius);

    // Radius at most kMaxRadius.
    explicit BlurKernel(std::uint64_t radius);
    BlurKernel(const BlurKernel &) = delete;
    BlurKernel &operator=(const BlurKernel &) = delete;

    std::uint64_t radius() const { return radius_; }
    // Side length, always odd; the centre is at (size / 2, size / 2).
    std::uint64_t size() const { return size_; }
    std::int16_t weight(std::uint64_t column, std::uint64_t row) const {
        return weights_[row * size_ + column];
    }
    // Sum of all weights. Rounding drops the far tails, so this falls short of 32767 (32657 for
    // radius 16); dividing by it instead keeps a uniform image unchanged.
    std::int32_t divisor() const { return divisor_; }
    // Largest distance from the centre, along either axis, of a non-zero weight: the kernel
    // has nothing further out, so convolution need not look further.
    std::uint64_t reach() const { return reach_; }

private:
    std::uint64_t radius_;
    std::uint64_t size_;
    std::vector<std::int16_t> weights_;  // size × size, row by row
    std::int32_t divisor_ = 0;
    std::uint64_t reach_ = 0;
};
