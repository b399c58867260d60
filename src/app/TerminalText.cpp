#include "app/TerminalText.h"

#include <cwchar>

#include <algorithm>

namespace app {

namespace {

struct Character {
    size_t bytes;  // 0: the bytes at this place are not text of the locale's encoding
    int cells;
};

Character characterAt(const std::string &text, size_t at, std::mbstate_t &state) {
    wchar_t character = 0;
    const size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) {
        state = {};
        return {0, 0};
    }
    return {length, std::max(wcwidth(character), 0)};
}

}  // namespace

int displayWidth(const std::string &text) {
    std::mbstate_t state{};
    int used = 0;
    for (size_t at = 0; at < text.size();) {
        const Character next = characterAt(text, at, state);
        // A byte the locale cannot read (UTF-8 under the C locale) is shown as one cell at most.
        used += next.bytes ? next.cells : 1;
        at += next.bytes ? next.bytes : 1;
    }
    return used;
}

std::string fitToWidth(const std::string &text, int columns) {
    std::mbstate_t state{};
    size_t at = 0;
    int used = 0;
    while (at < text.size()) {
        const Character next = characterAt(text, at, state);
        if (next.bytes == 0 || used + next.cells > columns) {
            break;  // keep what fits so far
        }
        used += next.cells;
        at += next.bytes;
    }
    return text.substr(0, at);
}

}  // namespace app
