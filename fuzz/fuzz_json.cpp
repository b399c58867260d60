// The JSON parser on arbitrary bytes. Beyond crashes, leaks and reads outside the text (the
// sanitizers), it checks the round trip: a text that parses, written back and parsed again,
// gives the same value, with reals as the writer's eight decimals read them back.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "json/XJSONArray.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONParser.h"
#include "json/XJSONString.h"
#include "json/xjson.h"

namespace {

bool sameReal(double original, const XJSONValue &reread) {
    // The writer's form: eight decimals, or null when that text would be too long to read back.
    char text[400];
    if (std::isfinite(original)) {
        auto written =
            std::to_chars(text, text + sizeof text, original, std::chars_format::fixed, 8);
        size_t length = static_cast<size_t>(written.ptr - text);
        if (length <= XJSONParser::kMaxNumberLength) {
            double expected = 0;
            std::from_chars(text, written.ptr, expected, std::chars_format::fixed);
            return reread.kind() == XJSONValue::Kind::Real &&
                   reread.asNumber()->realValue() == expected;
        }
    }
    return reread.isNull();
}

bool sameAsWritten(const XJSONValue &original, const XJSONValue &reread) {
    if (original.kind() == XJSONValue::Kind::Real) {
        return sameReal(original.asNumber()->realValue(), reread);
    }
    if (original.kind() != reread.kind()) {
        return false;
    }
    switch (original.kind()) {
        case XJSONValue::Kind::Array: {
            const XJSONArray &a = *original.asArray();
            const XJSONArray &b = *reread.asArray();
            if (a.count() != b.count()) {
                return false;
            }
            for (uint64_t i = 0; i < a.count(); ++i) {
                if (!sameAsWritten(*a.objectAtIndex(i), *b.objectAtIndex(i))) {
                    return false;
                }
            }
            return true;
        }
        case XJSONValue::Kind::Dictionary: {
            const XJSONDictionary &a = *original.asDictionary();
            const XJSONDictionary &b = *reread.asDictionary();
            if (a.count() != b.count()) {
                return false;
            }
            uint64_t count = a.count();
            auto objects = std::make_unique<XJSONValue *[]>(count);
            auto keys = std::make_unique<XJSONString *[]>(count);
            a.getObjects(objects.get(), keys.get());
            for (uint64_t i = 0; i < count; ++i) {
                const XJSONValue *match = b.objectForKey(*keys[i]);
                if (!match || !sameAsWritten(*objects[i], *match)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return original.isEqual(reread);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    XJSONRef<XJSONValue> value =
        xjson_parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!value) {
        return 0;
    }
    // A parsed root is an array or a dictionary no deeper than the writer takes: writing it
    // cannot fail, and what it writes must read back.
    std::optional<XString> written = xjson_serialize(*value);
    if (!written) {
        abort();
    }
    XJSONRef<XJSONValue> reread = xjson_parse(written->view());
    if (!reread || !sameAsWritten(*value, *reread)) {
        abort();
    }
    return 0;
}
