#pragma once

#include <optional>
#include <string_view>

#include "foundation/XString.h"
#include "json/XJSONRef.h"
#include "json/XJSONValue.h"

// The JSON layer's two entry points.

// Parses UTF-8 text whose root is an array or a dictionary; null when the text is not
// acceptable.
XJSONRef<XJSONValue> xjson_parse(std::string_view text);

// Compact JSON text for an array or a dictionary, parsed or built by hand; nothing for any other
// value, or for a tree the parser could not read back (nested deeper than XJSONParser::kMaxDepth).
std::optional<XString> xjson_serialize(const XJSONValue &value);
