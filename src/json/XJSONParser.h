#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/XJSONObjectCache.h"
#include "json/XJSONRef.h"
#include "json/XJSONValue.h"
#include "json/XJSONZone.h"

class XJSONString;

// Reads JSON text into immutable xjson_array and xjson_dictionary trees. A fast reader for
// service replies rather than a validator: lenient about commas, and identical
// strings and numbers of one document share one object. Each parse keeps all its state in the
// call, so parses may run on any threads at once.
class XJSONParser {
public:
    // Deeper documents fail instead of exhausting the stack.
    static constexpr int kMaxDepth = 512;
    // The longest number token accepted.
    static constexpr size_t kMaxNumberLength = 127;

    // The root array or dictionary, or null when the text is not acceptable. Nothing of a failed
    // parse outlives the call.
    static XJSONRef<XJSONValue> parse(std::string_view text);

private:
    enum class Token : uint8_t {
        End,
        Error,
        String,
        Number,
        True,
        False,
        Null,
        BeginDictionary,
        EndDictionary,
        BeginArray,
        EndArray,
        Comma,
        Colon,
    };

    // text is an XJSONParseBuffer's; the values go into zone.
    XJSONParser(const char *text, XJSONZone &zone) : cursor_(text), zone_(zone) {}

    Token next();
    Token scanString(const char *quote);
    Token scanNumber(const char *start);

    // Values of the current token, in the zone; null on failure.
    XJSONValue *value(Token token, int depth);
    XJSONString *string();
    XJSONValue *number();
    XJSONValue *array(int depth);
    XJSONValue *dictionary(int depth);

    const char *cursor_;
    XJSONZone &zone_;
    // The current string or number token: raw bytes (quotes excluded) and their cache hash.
    const char *tokenText_ = nullptr;
    uint32_t tokenLength_ = 0;
    uint64_t tokenHash_ = 0;
    bool tokenEscaped_ = false;    // a string with backslash escapes
    bool tokenHighBytes_ = false;  // a string with raw bytes above 127
    bool tokenReal_ = false;       // a number with a point or an exponent
    XJSONObjectCache cache_;
};
