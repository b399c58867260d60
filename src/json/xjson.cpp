/*
 * Forwards parsing and serializing to the parser and serializer classes.
 */
#include "json/xjson.h"

#include "json/XJSONParser.h"
#include "json/XJSONSerializer.h"

XJSONRef<XJSONValue> xjson_parse(std::string_view text) {
    return XJSONParser::parse(text);
}

std::optional<XString> xjson_serialize(const XJSONValue &value) {
    return XJSONSerializer::serialize(value);
}
