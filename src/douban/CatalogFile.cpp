/*
 * Reads the catalog text into a CatalogFile with the xjson parser. parse checks the root object
 * and its categories array, takes an optional numeric timestamp, and passes each category element
 * to readCategory, which keeps only channels that have an integer id and a text name.
 */
#include "douban/CatalogFile.h"

#include "json/XJSONArray.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"
#include "json/xjson.h"

namespace Douban {

namespace {

// Null when the key is missing or its value is not a string.
const XJSONString *stringMember(const XJSONDictionary &object, std::string_view key) {
    XJSONValue *value = object.objectForKey(key);
    return value ? value->asString() : nullptr;
}

std::optional<CatalogFile::Category> readCategory(const XJSONValue *value) {
    const XJSONDictionary *object = value ? value->asDictionary() : nullptr;
    if (!object) {
        return std::nullopt;
    }
    const XJSONString *name = stringMember(*object, "name");
    XJSONValue *channels = object->objectForKey("channels");
    const XJSONArray *list = channels ? channels->asArray() : nullptr;
    if (!name || !list) {
        return std::nullopt;
    }
    CatalogFile::Category category{std::string(name->view()), {}};
    for (const XJSONValue *element : *list) {
        const XJSONDictionary *channel = element->asDictionary();
        if (!channel) {
            continue;
        }
        XJSONValue *id = channel->objectForKey("id");
        const XJSONString *channelName = stringMember(*channel, "name");
        // The value's kind must be Integer, not merely any number, before integerValue is read.
        if (!id || id->kind() != XJSONValue::Kind::Integer || !channelName) {
            continue;
        }
        category.channels.push_back(
            {id->asNumber()->integerValue(), std::string(channelName->view())});
    }
    return category;
}

}  // namespace

std::optional<CatalogFile> CatalogFile::parse(std::string_view text) {
    XJSONRef<XJSONValue> root = xjson_parse(text);
    const XJSONDictionary *object = root ? root->asDictionary() : nullptr;
    XJSONValue *categories = object ? object->objectForKey("categories") : nullptr;
    const XJSONArray *list = categories ? categories->asArray() : nullptr;
    if (!list) {
        return std::nullopt;
    }
    CatalogFile file;
    if (XJSONValue *timestamp = object->objectForKey("timestamp");
        timestamp && timestamp->asNumber()) {
        // The timestamp only needs to be a number; integerValue decides how a number that is not
        // whole is read.
        file.timestamp = timestamp->asNumber()->integerValue();
    }
    for (const XJSONValue *element : *list) {
        // A category that fails readCategory is dropped alone; a category whose channels all fail
        // is still kept, with an empty list.
        if (auto category = readCategory(element)) {
            file.categories.push_back(std::move(*category));
        }
    }
    return file;
}

}  // namespace Douban
