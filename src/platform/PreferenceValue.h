#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace platform {

// The types a preference holds. Floats are kept as doubles, which hold every float exactly.
using PreferenceScalar = std::variant<bool, double, int64_t, std::string>;
// A dictionary preference (a hot key: {"flags": ..., "code": ...}); its values are scalars.
using PreferenceDictionary = std::map<std::string, PreferenceScalar, std::less<>>;
using PreferenceValue = std::variant<bool, double, int64_t, std::string, PreferenceDictionary>;
using PreferenceValues = std::map<std::string, PreferenceValue, std::less<>>;

}  // namespace platform
