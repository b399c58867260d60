/*
 * Copies the text into one block followed by kPadding zero bytes, and frees the block when the
 * buffer goes.
 */
#include "json/XJSONParseBuffer.h"

#include <cstdlib>
#include <cstring>

#include "json/XJSONZone.h"

XJSONParseBuffer::XJSONParseBuffer(std::string_view text)
    : data_(static_cast<char *>(XJSONZone::allocateLarge(text.size() + kPadding))) {
    memcpy(data_, text.data(), text.size());
    memset(data_ + text.size(), 0, kPadding);
}

XJSONParseBuffer::~XJSONParseBuffer() {
    free(data_);
}
