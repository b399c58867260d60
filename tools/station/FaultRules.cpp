/*
 * Holds the fault rules the station applies and reads them from JSON. parse() turns a JSON array
 * into rules and reports the first bad element. set() swaps in a whole list. take() gives a worker
 * the first rule whose path is a prefix of the request path, and counts down that rule's remaining
 * uses. set() and take() share rules_ under mutex_.
 */
#include "FaultRules.h"

#include <type_traits>

#include "JsonText.h"
#include "json/XJSONArray.h"
#include "json/XJSONBoolean.h"
#include "json/XJSONDictionary.h"

namespace station {

void FaultRules::set(std::vector<FaultRule> rules) {
    std::lock_guard lock(mutex_);
    rules_ = std::move(rules);
}

// Rules are tried in list order, so an earlier broad prefix such as "" shadows any rule after it.
std::optional<FaultRule> FaultRules::take(std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!path.starts_with(it->path)) {
            continue;
        }
        // The copy is taken before the count drops, so it carries the uses left including this
        // one. With times 2, the first call returns 2 and leaves 1; the second returns 1, reaches
        // 0 and erases the rule. A times of 0 or below never retires the rule.
        FaultRule rule = *it;
        if (it->times > 0 && --it->times == 0) {
            // erase invalidates it, which matters only because the loop returns straight after.
            rules_.erase(it);
        }
        return rule;
    }
    return std::nullopt;
}

}  // namespace station

namespace station {

namespace {

// Reads one rule object; false with `error` set when a key is unknown or of the wrong kind.
bool readRule(const XJSONDictionary &object, FaultRule &rule, std::string &error) {
    // getObjects fills two parallel arrays, so keys[i] names values[i]. Keys absent from the
    // object keep FaultRule's defaults.
    std::vector<XJSONValue *> values(object.count());
    std::vector<XJSONString *> keys(object.count());
    object.getObjects(values.data(), keys.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string_view key = keys[i]->view();
        XJSONValue *value = values[i];
        // The lambda is generic so that it serves both int and int64_t fields. A real such as 1.5
        // is rejected, not rounded.
        auto integer = [&](auto &target) {
            XJSONNumber *number = value->asNumber();
            if (!number || number->isReal()) {
                error = "\"" + std::string(key) + "\" must be an integer";
                return false;
            }
            target = static_cast<std::remove_reference_t<decltype(target)>>(number->integerValue());
            return true;
        };
        auto flag = [&](bool &target) {
            XJSONBoolean *boolean = value->asBoolean();
            if (!boolean) {
                error = "\"" + std::string(key) + "\" must be true or false";
                return false;
            }
            target = boolean->value();
            return true;
        };
        bool ok = true;
        if (key == "path" || key == "body") {
            XJSONString *text = value->asString();
            ok = text != nullptr;
            if (ok) {
                (key == "path" ? rule.path : rule.body) = std::string(text->view());
            } else {
                error = "\"" + std::string(key) + "\" must be a string";
            }
        } else if (key == "status") {
            ok = integer(rule.status);
        } else if (key == "delay_ms") {
            ok = integer(rule.delayMs);
        } else if (key == "bytes_per_second") {
            ok = integer(rule.bytesPerSecond);
        } else if (key == "cut_after") {
            ok = integer(rule.cutAfter);
        } else if (key == "times") {
            ok = integer(rule.times);
        } else if (key == "no_content_length") {
            ok = flag(rule.noContentLength);
        } else if (key == "garbage") {
            ok = flag(rule.garbage);
        } else if (key == "id3_padding") {
            ok = integer(rule.id3Padding);
        } else {
            error = "unknown key \"" + std::string(key) + "\"";
            ok = false;
        }
        // The first bad key ends the read and leaves rule partly filled; parse() then discards it.
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<FaultRule>> FaultRules::parse(std::string_view text, std::string &error) {
    XJSONRef<XJSONValue> root = json::parse(text);
    XJSONArray *array = root ? root->asArray() : nullptr;
    if (!array) {
        error = "fault rules must be a JSON array of objects";
        return std::nullopt;
    }
    std::vector<FaultRule> rules;
    for (XJSONValue *element : *array) {
        XJSONDictionary *object = element->asDictionary();
        FaultRule rule;
        if (!object) {
            // rules.size() + 1 is the current element's 1-based position, because every earlier
            // element was pushed. An error then reads, for example, "rule 2: \"status\" must be an
            // integer". An empty array yields an empty list, which set() treats as clearing every
            // rule.
            error = "rule " + std::to_string(rules.size() + 1) + " is not an object";
            return std::nullopt;
        }
        if (!readRule(*object, rule, error)) {
            error = "rule " + std::to_string(rules.size() + 1) + ": " + error;
            return std::nullopt;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace station
