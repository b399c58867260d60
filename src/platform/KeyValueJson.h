#pragma once

#include <string>
#include <string_view>

#include "platform/PreferenceValue.h"
#include "platform/Result.h"

namespace platform {

// The text of our small key-value files (preferences, the fallback keychain): one JSON object of
// key to value. Booleans, integers, reals, strings and objects of those map to the preference
// types; members of other types (arrays, null, deeper objects) are dropped on reading. Text that
// is not a JSON object is an error.
Result<PreferenceValues> decodeKeyValueJson(std::string_view text);
// Values JSON cannot carry (an infinite or NaN float) are left out. Fails rather than produce text
// that would not read back, so a file is never replaced by one that cannot be loaded.
Result<std::string> encodeKeyValueJson(const PreferenceValues &values);

}  // namespace platform
