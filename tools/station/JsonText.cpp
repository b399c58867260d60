#include "JsonText.h"

#include <charconv>

#include "json/XJSONBoolean.h"
#include "json/xjson.h"

namespace station::json {

XJSONRef<XJSONValue> boolean(bool value) {
    return XJSONBoolean::from(value);
}

XJSONRef<XJSONValue> strings(const std::vector<std::string> &texts) {
    auto array = XJSONMutableArray::make();
    for (const std::string &text : texts) {
        array->addObject(string(text));
    }
    return array;
}

std::string realText(double value) {
    // to_chars, unlike printf, ignores the locale's decimal separator.
    char text[352];  // the longest fixed form of a double, with two decimals
    std::string out(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr);
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

std::string text(const XJSONValue &value) {
    // The station only serializes the shallow trees it builds itself, so this never fails.
    std::optional<XString> out = xjson_serialize(value);
    return out ? std::string(out->view()) : std::string("null");
}

XJSONRef<XJSONValue> parse(std::string_view text) {
    return xjson_parse(text);
}

}  // namespace station::json
