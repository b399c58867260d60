// The response-header reader on arbitrary bytes, cut into lines as curl hands them over. Beyond
// crashes and leaks (the sanitizers), it checks the size limit, that a final header is reported
// once and only when complete with a three-digit status or none, and that what it hands over
// never exceeds what came in.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/ResponseHeaderParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using Parser = net::ResponseHeaderParser;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Parser parser;
    size_t fed = 0;
    bool taken = false;
    while (!input.empty()) {
        size_t end = input.find('\n');
        end = end == std::string_view::npos ? input.size() : end + 1;
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end);
        fed += line.size();

        const Parser::Outcome outcome = parser.feed(line);
        if ((outcome == Parser::Outcome::TooLarge) != (fed > Parser::kMaxBytes)) {
            abort();
        }
        if (outcome == Parser::Outcome::TooLarge) {
            break;
        }
        if (outcome == Parser::Outcome::Final) {
            if (taken || !parser.complete()) {
                abort();
            }
            taken = true;
            const Parser::Header header = parser.take();
            size_t held = header.statusLine.size();
            for (const auto &field : header.fields) {
                held += field.name.size() + field.value.size();
            }
            if (held > fed ||
                (header.status != -1 && (header.status < 100 || header.status > 999))) {
                abort();
            }
        }
    }
    return 0;
}
