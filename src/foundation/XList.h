#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "foundation/XMemory.h"

// Growable array. With Pod = true elements are moved bitwise (pointers, plain records); with
// Pod = false they are constructed, assigned and destroyed one by one. A list of pointers never
// owns what they point to. U is the type elements are passed and returned in.
template <typename T, bool Pod, typename U = T>
class XList {
    static_assert(!Pod || std::is_trivially_copyable_v<T>, "a Pod list needs bitwise-copyable T");

public:
    XList() = default;
    XList(const XList &other) { *this = other; }
    XList(XList &&other) noexcept
        : count_(std::exchange(other.count_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          items_(std::exchange(other.items_, nullptr)) {}
    ~XList() { freeItems(items_); }

    XList &operator=(const XList &other) {
        if (this != &other) {
            removeRange(0, count_, true);
            append(other.items_, other.count_);
        }
        return *this;
    }
    XList &operator=(XList &&other) noexcept {
        if (this != &other) {
            freeItems(items_);
            count_ = std::exchange(other.count_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            items_ = std::exchange(other.items_, nullptr);
        }
        return *this;
    }

    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    // No bounds check: the caller keeps 0 <= i < count().
    U at(int32_t i) const { return items_[i]; }
    T &operator[](int32_t i) { return items_[i]; }
    const T &operator[](int32_t i) const { return items_[i]; }
    T *begin() { return items_; }
    T *end() { return items_ + count_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + count_; }

    void append(U element) {
        reserve(1);
        items_[count_++] = element;
    }

    // The elements may be this list's own.
    void append(const T *elements, int32_t n) {
        if (n <= 0) {
            return;
        }
        const std::less<const T *> before;
        if (capacity_ < count_ + n && !before(elements, items_) &&
            before(elements, items_ + count_)) {
            // Growing frees the storage they live in.
            XList copy;
            copy.append(elements, n);
            append(copy.items_, n);
            return;
        }
        reserve(n);
        if constexpr (Pod) {
            memcpy(static_cast<void *>(items_ + count_), elements, sizeof(T) * n);
        } else {
            for (int32_t i = 0; i < n; ++i) {
                items_[count_ + i] = elements[i];
            }
        }
        count_ += n;
    }

    // Makes room for n more elements. Growth: +16 while below 16 slots, then +50%, and never by
    // fewer than 8 slots, so capacities run 16, 24, 36, 54, ...
    void reserve(int32_t n) {
        if (capacity_ >= count_ + n) {
            return;
        }
        int32_t target = capacity_;
        while (target < count_ + n) {
            target += target < 16 ? 16 : target / 2;
        }
        int32_t grown = capacity_ + (target - capacity_ > 8 ? target - capacity_ : 8);
        T *items = allocateItems(grown);
        if constexpr (Pod) {
            if (count_) {
                memcpy(static_cast<void *>(items), items_, sizeof(T) * count_);
            }
        } else {
            for (int32_t i = 0; i < count_; ++i) {
                items[i] = std::move(items_[i]);
            }
        }
        freeItems(items_);
        items_ = items;
        capacity_ = grown;
    }

    // Removes and returns element index (-1: the last); out of range gives U{} and changes nothing.
    U takeAt(int32_t index) {
        if (index == -1) {
            index = count_ - 1;
        }
        if (index < 0 || index >= count_) {
            return U{};
        }
        U element = std::move(items_[index]);
        removeRange(index, 1, true);
        return element;
    }

    // Does nothing unless 0 <= start, 0 <= n and start + n <= count(). With clear, the vacated
    // slots at the end are reset so they hold no reference.
    void removeRange(int32_t start, int32_t n, bool clear) {
        if (start < 0 || n < 0 || start + n > count_ || n == 0) {
            return;
        }
        if constexpr (Pod) {
            memmove(static_cast<void *>(items_ + start), items_ + start + n,
                    sizeof(T) * (count_ - start - n));
            if (clear) {
                memset(static_cast<void *>(items_ + count_ - n), 0, sizeof(T) * n);
            }
        } else {
            for (int32_t i = start; i + n < count_; ++i) {
                items_[i] = std::move(items_[i + n]);
            }
            if (clear) {
                for (int32_t i = count_ - n; i < count_; ++i) {
                    items_[i] = T{};
                }
            }
        }
        count_ -= n;
    }

private:
    static T *allocateItems(int32_t capacity) {
        if constexpr (Pod) {
            return static_cast<T *>(xMalloc(sizeof(T) * capacity));
        } else {
            return new T[capacity];
        }
    }
    static void freeItems(T *items) {
        if constexpr (Pod) {
            free(items);
        } else {
            delete[] items;
        }
    }

    int32_t count_ = 0;
    int32_t capacity_ = 0;
    T *items_ = nullptr;
};
