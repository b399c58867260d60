#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

// Owning handle to a reference-counted JSON value: releases its reference when it goes away.
template <typename T>
class XJSONRef {
public:
    XJSONRef() = default;
    XJSONRef(std::nullptr_t) {}
    XJSONRef(const XJSONRef &other) : object_(other.object_) { retainObject(); }
    XJSONRef(XJSONRef &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <typename U>
    requires std::convertible_to<U *, T *> XJSONRef(const XJSONRef<U> &other)
        : object_(other.get()) {
        retainObject();
    }
    template <typename U>
    requires std::convertible_to<U *, T *> XJSONRef(XJSONRef<U> &&other)
    noexcept : object_(other.take()) {}
    ~XJSONRef() { releaseObject(); }

    XJSONRef &operator=(XJSONRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    // Takes over a reference the caller owns.
    static XJSONRef adopt(T *object) {
        XJSONRef ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own to a borrowed object (null stays null).
    static XJSONRef retain(T *object) {
        XJSONRef ref;
        ref.object_ = object;
        ref.retainObject();
        return ref;
    }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    T &operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Hands the reference over to the caller, who must release it.
    T *take() { return std::exchange(object_, nullptr); }

private:
    void retainObject() {
        if (object_) {
            object_->retain();
        }
    }
    void releaseObject() {
        if (object_) {
            object_->release();
        }
    }

    T *object_ = nullptr;
};
