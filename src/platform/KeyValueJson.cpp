/*
 * Converts between JSON text and the two-level preference maps through the xjson library. Decoding
 * walks the root object with forEachMember. It keeps scalars and one level of nested objects and
 * skips everything else without an error. Encoding builds a mutable dictionary and serializes it.
 * It then decodes the text once more as a check before returning it.
 */
#include "platform/KeyValueJson.h"

#include <cmath>
#include <vector>

#include "json/XJSONBoolean.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONMutableDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"
#include "json/xjson.h"

namespace platform {

namespace {

// Maps a JSON scalar to the matching variant alternative. Null, arrays and objects give nullopt,
// and the callers then drop them.
std::optional<PreferenceScalar> scalarFrom(const XJSONValue &value) {
    switch (value.kind()) {
        case XJSONValue::Kind::Boolean:
            return value.asBoolean()->value();
        case XJSONValue::Kind::Integer:
            return value.asNumber()->integerValue();
        case XJSONValue::Kind::Real:
            return value.asNumber()->realValue();
        case XJSONValue::Kind::String:
            return std::string(value.asString()->view());
        default:
            return std::nullopt;
    }
}

template <class Visit>
void forEachMember(const XJSONDictionary &dictionary, Visit visit) {
    // Both vectors are sized from count() and filled in parallel by getObjects, so keys[i] names
    // objects[i].
    std::vector<XJSONValue *> objects(dictionary.count());
    std::vector<XJSONString *> keys(dictionary.count());
    dictionary.getObjects(objects.data(), keys.data());
    for (size_t i = 0; i < objects.size(); ++i) {
        visit(std::string(keys[i]->view()), *objects[i]);
    }
}

XJSONRef<XJSONValue> jsonFrom(const PreferenceScalar &scalar) {
    if (auto *value = std::get_if<bool>(&scalar)) {
        return XJSONBoolean::from(*value);
    }
    if (auto *value = std::get_if<double>(&scalar)) {
        // NaN and infinity have no JSON form, so they give null and the caller leaves out that
        // key.
        return std::isfinite(*value) ? XJSONRef<XJSONValue>(XJSONNumber::real(*value)) : nullptr;
    }
    if (auto *value = std::get_if<int64_t>(&scalar)) {
        return XJSONNumber::integer(*value);
    }
    return XJSONString::make(std::get<std::string>(scalar));
}

XJSONRef<XJSONValue> jsonFrom(const PreferenceDictionary &dictionary) {
    auto object = XJSONMutableDictionary::make();
    for (const auto &[key, scalar] : dictionary) {
        // Inner members that cannot be encoded are left out one at a time; the dictionary itself
        // is still written.
        if (auto value = jsonFrom(scalar)) {
            object->setObject(key, std::move(value));
        }
    }
    return object;
}

}  // namespace

Result<PreferenceValues> decodeKeyValueJson(std::string_view text) {
    XJSONRef<XJSONValue> root = xjson_parse(text);
    if (!root) {
        return Error{"not valid JSON"};
    }
    const XJSONDictionary *dictionary = root->asDictionary();
    if (!dictionary) {
        return Error{"not a JSON object"};
    }
    PreferenceValues values;
    forEachMember(*dictionary, [&values](std::string key, const XJSONValue &value) {
        if (const XJSONDictionary *inner = value.asDictionary()) {
            PreferenceDictionary members;
            forEachMember(*inner, [&members](std::string innerKey, const XJSONValue &innerValue) {
                if (auto scalar = scalarFrom(innerValue)) {
                    members.emplace(std::move(innerKey), std::move(*scalar));
                }
            });
            values.emplace(std::move(key), std::move(members));
        } else if (auto scalar = scalarFrom(value)) {
            // PreferenceScalar and PreferenceValue are different variant types, so the held
            // alternative is unpacked with std::visit and the outer value is built from it
            // directly.
            std::visit([&](auto &&held) { values.emplace(std::move(key), std::move(held)); },
                       std::move(*scalar));
        }
    });
    return values;
}

Result<std::string> encodeKeyValueJson(const PreferenceValues &values) {
    auto root = XJSONMutableDictionary::make();
    for (const auto &[key, value] : values) {
        XJSONRef<XJSONValue> json =
            std::visit([](const auto &held) { return jsonFrom(held); }, value);
        if (json) {
            root->setObject(key, std::move(json));
        }
    }
    std::optional<XString> text = xjson_serialize(*root);
    if (!text) {
        return Error{"the values cannot be written as JSON"};
    }
    std::string bytes(text->view());
    if (!decodeKeyValueJson(bytes)) {
        return Error{"the values do not read back from JSON"};
    }
    return bytes;
}

}  // namespace platform
