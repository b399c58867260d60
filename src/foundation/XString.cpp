/*
 * Implements the copy-on-write string. Each buffer is an xMalloc block of length + 1 bytes with a
 * separately allocated atomic count; adopt creates the two together, and release frees them
 * together when the count drops to zero. Copies share the buffer and raise the count. Apart from
 * charRef, which detaches first, every change builds a fresh buffer and move-assigns it, releasing
 * the old one. A string without a buffer is the empty string.
 */
#include "foundation/XString.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/XMemory.h"

char *XString::allocateBuffer(int32_t length) {
    char *buffer = static_cast<char *>(xMalloc(static_cast<size_t>(length) + 1));
    buffer[length] = 0;
    return buffer;
}

XString XString::adopt(char *buffer, int32_t length) {
    XString s;
    s.length_ = length;
    s.data_ = buffer;
    // The count is placement-constructed in xMalloc memory, which is why release destroys it
    // explicitly and frees it with free.
    s.refCount_ = new (xMalloc(sizeof(std::atomic<int32_t>))) std::atomic<int32_t>(1);
    return s;
}

XString::XString(const XString &other)
    : length_(other.length_), data_(other.data_), refCount_(other.refCount_) {
    if (refCount_) {
        refCount_->fetch_add(1, std::memory_order_relaxed);
    }
}

XString::XString(XString &&other) noexcept
    : length_(std::exchange(other.length_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      refCount_(std::exchange(other.refCount_, nullptr)) {}

XString::XString(const char *text) : XString(text, text ? static_cast<int32_t>(strlen(text)) : 0) {}

XString::XString(const char *bytes, int32_t length) {
    // A zero or negative length, or null bytes, leaves the string empty, so XString("") allocates
    // nothing.
    if (length <= 0 || !bytes) {
        return;
    }
    char *buffer = allocateBuffer(length);
    memcpy(buffer, bytes, static_cast<size_t>(length));
    *this = adopt(buffer, length);
}

XString::XString(char c) : XString(&c, 1) {}

XString::XString(int32_t value) {
    // The longest "%i" output, "-2147483648", has 11 characters, well within 100 bytes; snprintf's
    // return value becomes the length.
    char *buffer = static_cast<char *>(xMalloc(100));
    *this = adopt(buffer, snprintf(buffer, 100, "%i", value));
}

XString::XString(double value) {
    char *buffer = static_cast<char *>(xMalloc(100));
    // gcvt's "%.50g", without the locale's decimal separator. 50 significant digits need at most
    // 50 digits, sign, point and a long exponent: well under 97.
    size_t length = static_cast<size_t>(
        std::to_chars(buffer, buffer + 97, value, std::chars_format::general, 50).ptr - buffer);
    // to_chars does not terminate its output, and strpbrk needs the zero.
    buffer[length] = 0;
    // Whole numbers keep a fractional digit ("3.0").
    if (!strpbrk(buffer, ".eEnN")) {
        buffer[length++] = '.';
    }
    if (buffer[length - 1] == '.') {
        buffer[length++] = '0';
    }
    buffer[length] = 0;
    *this = adopt(buffer, static_cast<int32_t>(length));
}

XString::~XString() {
    release();
}

void XString::release() {
    // acq_rel lets the thread that frees the buffer see every other owner's last use of it. The
    // fields are reset in every case, so release also prepares the target of a move.
    if (refCount_ && refCount_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        refCount_->~atomic();
        free(refCount_);
        free(data_);
    }
    length_ = 0;
    data_ = nullptr;
    refCount_ = nullptr;
}

XString &XString::operator=(const XString &other) {
    if (this != &other) {
        // Copying first takes a reference before this string releases its own, so assigning from a
        // string that shares the buffer cannot free it midway.
        XString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

XString &XString::operator=(XString &&other) noexcept {
    if (this != &other) {
        release();
        length_ = std::exchange(other.length_, 0);
        data_ = std::exchange(other.data_, nullptr);
        refCount_ = std::exchange(other.refCount_, nullptr);
    }
    return *this;
}

XString &XString::operator=(const char *text) {
    return *this = XString(text);
}

void XString::detach() {
    // A count of 1 means this string is the only owner and may write in place.
    if (refCount_ && refCount_->load(std::memory_order_acquire) > 1) {
        *this = XString(data_, length_);
    }
}

char &XString::charRef(int32_t i) {
    detach();
    return data_[i];
}

XString &XString::append(const XString &other) {
    // An empty target shares other's buffer instead of copying it.
    if (!data_) {
        return *this = other;
    }
    if (other.length_ == 0) {
        return *this;
    }
    // Even an unshared buffer is replaced, not grown in place.
    char *buffer = allocateBuffer(length_ + other.length_);
    memcpy(buffer, data_, static_cast<size_t>(length_));
    memcpy(buffer + length_, other.data_, static_cast<size_t>(other.length_));
    return *this = adopt(buffer, length_ + other.length_);
}

XString &XString::append(const char *text) {
    return append(XString(text));
}

void XString::insert(int32_t position, const XString &other) {
    // Inserting at 10 into "abc" clamps the position to 3 and appends.
    position = position < 0 ? 0 : (position > length_ ? length_ : position);
    *this = left(position) + other + substring(position, length_ - position);
}

void XString::remove(int32_t start, int32_t count) {
    if (start < 0) {
        // remove(-2, 5) on "abcdef" becomes remove(0, 3) and leaves "def".
        count += start;
        start = 0;
    }
    if (count <= 0 || start >= length_) {
        return;
    }
    if (count > length_ - start) {
        count = length_ - start;
    }
    *this = left(start) + substring(start + count, length_ - start - count);
}

XString XString::substring(int32_t start, int32_t count) const {
    if (start < 0) {
        count += start;
        start = 0;
    }
    if (start >= length_ || count <= 0) {
        return {};
    }
    // A range reaching past the end is cut there: substring(2, 100) of "abcdef" is "cdef". A
    // request for the whole string returns a shared copy with no new buffer.
    if (count >= length_ - start) {
        if (start == 0) {
            return *this;
        }
        count = length_ - start;
    }
    return XString(data_ + start, count);
}

XString XString::left(int32_t n) const {
    return n < 0 ? XString() : substring(0, n);
}

XString XString::right(int32_t n) const {
    if (n < 0) {
        return {};
    }
    return n >= length_ ? *this : substring(length_ - n, n);
}

XString XString::trimmedLeft(char c) const {
    int32_t start = 0;
    while (start < length_ && data_[start] == c) {
        ++start;
    }
    return substring(start, length_ - start);
}

XString XString::trimmedRight(char c) const {
    int32_t end = length_;
    while (end > 0 && data_[end - 1] == c) {
        --end;
    }
    return left(end);
}

XString XString::trimmed(char c) const {
    return trimmedLeft(c).trimmedRight(c);
}

XString XString::upper() const {
    // The constructor gives result a private buffer, or none when empty, so its bytes are written
    // without detach. The unsigned char cast keeps bytes of 0x80 and above valid arguments to
    // toupper.
    XString result(data_, length_);
    for (int32_t i = 0; i < result.length_; ++i) {
        result.data_[i] = static_cast<char>(toupper(static_cast<unsigned char>(result.data_[i])));
    }
    return result;
}

XString XString::lower() const {
    XString result(data_, length_);
    for (int32_t i = 0; i < result.length_; ++i) {
        result.data_[i] = static_cast<char>(tolower(static_cast<unsigned char>(result.data_[i])));
    }
    return result;
}

int32_t XString::find(const XString &other) const {
    if (length_ == 0 || other.length_ == 0) {
        return -1;
    }
    // strstr stops at the first zero byte of either text.
    const char *hit = strstr(data_, other.data_);
    return hit ? static_cast<int32_t>(hit - data_) : -1;
}

int32_t XString::toInt() const {
    // Text with no leading number gives 0.
    return atoi(cString());
}

double XString::toDouble() const {
    // atof in the C locale: the user's decimal separator must not change what a number means.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);  // never freed
    return strtod_l(cString(), nullptr, cLocale);
}

int compare(const XString &a, const char *b) {
    return strcmp(a.cString(), b ? b : "");
}

// The copy of a shares its buffer, and append then builds a new one; if a is empty, the result
// shares b's buffer instead.
XString operator+(const XString &a, const XString &b) {
    return XString(a).append(b);
}
XString operator+(const XString &a, const char *b) {
    return XString(a).append(b);
}
XString operator+(const char *a, const XString &b) {
    return XString(a).append(b);
}
