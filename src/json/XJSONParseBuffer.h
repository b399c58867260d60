#pragma once

#include <cstddef>
#include <string_view>

// The copy of the text a parse scans: the bytes, then kPadding zero bytes, so the scanner can
// read ahead without bounds checks and take a zero byte for the end of the input.
class XJSONParseBuffer {
public:
    static constexpr size_t kPadding = 17;

    explicit XJSONParseBuffer(std::string_view text);
    XJSONParseBuffer(const XJSONParseBuffer &) = delete;
    XJSONParseBuffer &operator=(const XJSONParseBuffer &) = delete;
    ~XJSONParseBuffer();

    const char *data() const { return data_; }

private:
    char *data_;
};
