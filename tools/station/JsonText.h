#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/XJSONMutableArray.h"
#include "json/XJSONMutableDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONRef.h"
#include "json/XJSONString.h"
#include "json/XJSONValue.h"

// Short forms for the station's hand-built JSON answers.
namespace station::json {

inline XJSONRef<XJSONValue> string(std::string_view text) {
    return XJSONString::make(text);
}
inline XJSONRef<XJSONValue> integer(int64_t value) {
    return XJSONNumber::integer(value);
}
inline XJSONRef<XJSONValue> real(double value) {
    return XJSONNumber::real(value);
}
XJSONRef<XJSONValue> boolean(bool value);
XJSONRef<XJSONValue> strings(const std::vector<std::string> &texts);
// A real as the service writes it in text: shortest form, at most two decimals ("4.2").
std::string realText(double value);
// Compact JSON text of an array or a dictionary.
std::string text(const XJSONValue &value);
// The root array or dictionary of the text; null when it does not parse.
XJSONRef<XJSONValue> parse(std::string_view text);

}  // namespace station::json
