#include "toolkit/BlurKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>

namespace {

// Kernels are looked up on every blur but built once per radius, so the lock is held only for a
// map search or insertion, never while a kernel is built.
class CacheLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            flag_.wait(true, std::memory_order_relaxed);
        }
    }
    void unlock() {
        flag_.clear(std::memory_order_release);
        flag_.notify_one();
    }

private:
    std::atomic_flag flag_;
};

struct KernelCache {
    CacheLock lock;
    std::map<std::uint64_t, std::unique_ptr<const BlurKernel>> kernels;  // guarded by lock
};

KernelCache &kernelCache() {
    static KernelCache cache;
    return cache;
}

}  // namespace

const BlurKernel *BlurKernel::forRadius(std::uint64_t radius) {
    if (radius > kMaxRadius) {
        return nullptr;
    }
    KernelCache &cache = kernelCache();
    cache.lock.lock();
    auto found = cache.kernels.find(radius);
    if (found != cache.kernels.end()) {
        const BlurKernel *kernel = found->second.get();
        cache.lock.unlock();
        return kernel;
    }
    cache.lock.unlock();

    // Two threads may build the same kernel at once; the first insertion wins and the other
    // copy is dropped.
    auto built = std::make_unique<const BlurKernel>(radius);
    cache.lock.lock();
    const BlurKernel *kernel =
        cache.kernels.try_emplace(radius, std::move(built)).first->second.get();
    cache.lock.unlock();
    return kernel;
}

BlurKernel::BlurKernel(std::uint64_t radius) : radius_(radius) {
    if (radius == 0) {
        // The Gaussian of width 0 is undefined (0 × −∞); radius 0 means no blur.
        size_ = 1;
        weights_.assign(1, 32767);
        divisor_ = 32767;
        return;
    }
    // Single precision throughout, except σ, so that the weights match bit for bit.
    const float k = -1.0f / (2.0f * std::log(1.0f / 255.0f));
    const auto sigma = static_cast<float>(std::sqrt(static_cast<double>(k)) * std::sqrt(2.0) *
                                          static_cast<double>(radius));
    const auto n = static_cast<std::uint64_t>(std::ceil(static_cast<float>(radius) * sigma));
    size_ = n | 1;
    const auto half = static_cast<std::int64_t>(n / 2);
    const float c = -1.0f / (2.0f * sigma * sigma);
    const float norm = -c / std::numbers::pi_v<float>;

    weights_.resize(size_ * size_);
    for (std::uint64_t row = 0; row < size_; ++row) {
        const std::int64_t dy = static_cast<std::int64_t>(row) - half;
        for (std::uint64_t column = 0; column < size_; ++column) {
            const std::int64_t dx = static_cast<std::int64_t>(column) - half;
            const auto d2 = static_cast<float>(dx * dx + dy * dy);
            const auto weight =
                static_cast<std::int16_t>(std::lrint(std::exp(d2 * c) * norm * 32767.0f));
            weights_[row * size_ + column] = weight;
            divisor_ += weight;
            if (weight != 0) {
                reach_ = std::max(reach_,
                                  static_cast<std::uint64_t>(std::max(std::abs(dx), std::abs(dy))));
            }
        }
    }
}
