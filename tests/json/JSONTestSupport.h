#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/XJSONArray.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONMutableArray.h"
#include "json/XJSONMutableDictionary.h"
#include "json/XJSONNull.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"
#include "json/xjson.h"

// A compact description of a value that shows its kinds: i7 (integer), r-0.5 (real), "text" with
// bytes outside printable ASCII as \xNN, t, f, n, [..] and {..} with keys sorted, so tables can
// state expected results without going through the serializer.
inline std::string describe(const XJSONValue &value) {
    switch (value.kind()) {
        case XJSONValue::Kind::String: {
            std::string out = "\"";
            for (unsigned char c : value.asString()->view()) {
                if (c >= 0x20 && c < 0x7F && c != '\\') {
                    out += static_cast<char>(c);
                } else {
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\x%02X", c);
                    out += escape;
                }
            }
            return out + "\"";
        }
        case XJSONValue::Kind::Integer:
            return "i" + std::to_string(value.asNumber()->integerValue());
        case XJSONValue::Kind::Real: {
            // "%.17g" without the locale's decimal separator.
            char text[64] = "r";
            return std::string(
                text, std::to_chars(text + 1, text + sizeof text, value.asNumber()->realValue(),
                                    std::chars_format::general, 17)
                          .ptr);
        }
        case XJSONValue::Kind::Boolean:
            return value.asBoolean()->value() ? "t" : "f";
        case XJSONValue::Kind::Null:
            return "n";
        case XJSONValue::Kind::Array: {
            std::string out = "[";
            for (const XJSONValue *element : *value.asArray()) {
                out += (out.size() > 1 ? "," : "") + describe(*element);
            }
            return out + "]";
        }
        case XJSONValue::Kind::Dictionary: {
            const XJSONDictionary &dictionary = *value.asDictionary();
            std::vector<XJSONValue *> objects(dictionary.count());
            std::vector<XJSONString *> keys(dictionary.count());
            dictionary.getObjects(objects.data(), keys.data());
            std::vector<std::pair<std::string, std::string>> pairs;
            for (size_t i = 0; i < keys.size(); ++i) {
                pairs.emplace_back(describe(*keys[i]), describe(*objects[i]));
            }
            std::sort(pairs.begin(), pairs.end());
            std::string out = "{";
            for (const auto &[key, object] : pairs) {
                out += (out.size() > 1 ? "," : "") + key + ":" + object;
            }
            return out + "}";
        }
    }
    return "?";
}

// The description of what the text parses to, or FAIL.
inline std::string parsed(std::string_view text) {
    XJSONRef<XJSONValue> root = xjson_parse(text);
    return root ? describe(*root) : "FAIL";
}

// The text nested `depth` levels deep: [[[...]]] or {"k":{"k":...}}.
inline std::string nested(int depth, bool dictionaries) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += dictionaries ? "{\"k\":" : "[";
    }
    text += dictionaries ? "1" : "";
    for (int i = 0; i < depth; ++i) {
        text += dictionaries ? "}" : "]";
    }
    return text;
}
