#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string_view>

// The engine's and service client's string: UTF-8 bytes with a terminating zero, shared between
// copies and detached on the first write (copy on write). An empty string owns no buffer.
//
// The shared counter is atomic: track fields are copied on the engine thread while the main thread
// still holds the originals. Writing to a string shared across threads is still not allowed.
class XString {
public:
    XString() = default;
    XString(const XString &other);
    XString(XString &&other) noexcept;
    XString(const char *text);
    XString(const char *bytes, int32_t length);
    explicit XString(char c);
    explicit XString(int32_t value);
    explicit XString(double value);
    ~XString();

    XString &operator=(const XString &other);
    XString &operator=(XString &&other) noexcept;
    XString &operator=(const char *text);

    int32_t length() const { return length_; }
    bool isEmpty() const { return length_ == 0; }
    // No bounds check: the caller keeps 0 <= i < length().
    char charAt(int32_t i) const { return data_[i]; }
    // Detaches first, so the change is private to this string.
    char &charRef(int32_t i);
    // Never null; an empty string gives "".
    const char *cString() const { return data_ ? data_ : ""; }
    std::string_view view() const { return {cString(), static_cast<size_t>(length_)}; }

    XString &append(const XString &other);
    XString &append(const char *text);
    XString &operator+=(const XString &other) { return append(other); }
    XString &operator+=(const char *text) { return append(text); }

    // Position is clamped to 0 ... length().
    void insert(int32_t position, const XString &other);
    // A negative start shortens the count by as much; the range is clipped to the string.
    void remove(int32_t start, int32_t count);

    XString substring(int32_t start, int32_t count) const;
    XString left(int32_t n) const;
    XString right(int32_t n) const;
    XString trimmedLeft(char c) const;
    XString trimmedRight(char c) const;
    XString trimmed(char c) const;
    XString upper() const;
    XString lower() const;

    // Byte offset of the first occurrence, or -1 (also when either string is empty).
    int32_t find(const XString &other) const;
    int32_t toInt() const;
    double toDouble() const;

    // Shares the buffer with other copies: true while nobody has detached. For tests and asserts.
    bool sharesBufferWith(const XString &other) const { return data_ && data_ == other.data_; }

    friend int compare(const XString &a, const char *b);

private:
    // Takes ownership of a fresh buffer of length + 1 bytes whose last byte is zero.
    static XString adopt(char *buffer, int32_t length);
    static char *allocateBuffer(int32_t length);
    void release();
    void detach();

    int32_t length_ = 0;
    char *data_ = nullptr;
    std::atomic<int32_t> *refCount_ = nullptr;
};

XString operator+(const XString &a, const XString &b);
XString operator+(const XString &a, const char *b);
XString operator+(const char *a, const XString &b);

// Byte-wise comparison; a string without a buffer compares as "".
int compare(const XString &a, const char *b);
inline int compare(const XString &a, const XString &b) {
    return compare(a, b.cString());
}
inline int compare(const char *a, const XString &b) {
    return -compare(b, a);
}

inline bool operator==(const XString &a, const XString &b) {
    return a.length() == b.length() && compare(a, b) == 0;
}
inline bool operator==(const XString &a, const char *b) {
    return compare(a, b) == 0;
}
inline auto operator<=>(const XString &a, const XString &b) {
    return compare(a, b) <=> 0;
}
inline auto operator<=>(const XString &a, const char *b) {
    return compare(a, b) <=> 0;
}

// Lets test frameworks and logs print the text.
inline std::ostream &operator<<(std::ostream &stream, const XString &s) {
    return stream << s.cString();
}
