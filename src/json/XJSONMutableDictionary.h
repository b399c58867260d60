#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/XJSONDictionary.h"
#include "json/XJSONRef.h"
#include "json/xjson_dictionary.h"

// A dictionary built by hand (request bodies, the preference domain). Enumerates in insertion
// order, so a written file keeps a stable layout. Not thread-safe: it belongs to the thread
// building it until it is handed over.
class XJSONMutableDictionary final : public XJSONDictionary {
public:
    static XJSONRef<XJSONMutableDictionary> make();

    uint64_t count() const override { return entries_.size(); }
    void getObjects(XJSONValue **objects, XJSONString **keys) const override;

    // An existing key keeps its place and gets the new value. A null reference sets JSON null.
    void setObject(std::string_view key, XJSONRef<XJSONValue> object);
    void setObject(XJSONRef<XJSONString> key, XJSONRef<XJSONValue> object);
    // Absent keys are ignored.
    void removeObject(std::string_view key);

private:
    XJSONMutableDictionary() : XJSONDictionary(nullptr) {}
    ~XJSONMutableDictionary() override;

    XJSONValue *lookup(std::string_view key, uint64_t hash) const override;
    // Position in entries_, or -1.
    int64_t find(std::string_view key, uint64_t hash) const;
    void indexEntry(uint32_t position);
    void rebuildIndex();

    std::vector<xjson_hash_table_entry> entries_;  // insertion order; keys and objects owned
    std::vector<uint32_t> index_;  // open addressing over entries_: position + 1, 0 when empty
};
