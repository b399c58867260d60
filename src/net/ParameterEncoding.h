#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Name and value pairs kept in the order they were first set; setting a name again replaces its
// value in place.
class Parameters {
public:
    using Pair = std::pair<std::string, std::string>;

    void set(std::string_view name, std::string_view value);
    bool empty() const { return pairs_.empty(); }
    const std::vector<Pair> &pairs() const { return pairs_; }

private:
    std::vector<Pair> pairs_;
};

// Percent-escapes every byte except ASCII letters, digits, '-', '.', '_' and the bytes in
// alsoUnescaped, as "%XX" with upper-case hexadecimal digits.
std::string percentEscape(std::string_view text, std::string_view alsoUnescaped = {});

// "name=value&name=value" with escaped values and names as they stand.
std::string encodeParameters(const Parameters &parameters);

// Joins an encoded query to a URL; a URL that already holds a query gets it after "&".
std::string urlWithQuery(std::string_view url, std::string_view encodedQuery);

// One file part of a multipart body.
struct FilePart {
    std::string key;
    std::string data;
    std::string contentType;
    std::string fileName;
};

// The multipart/form-data body: each parameter, then each file part, between "--boundary"
// separators, closed by "--boundary--".
std::string encodeMultipartBody(std::string_view boundary, const Parameters &parameters,
                                const std::vector<FilePart> &files);

// "----------------" followed by a new random UUID.
std::string newMultipartBoundary();

}  // namespace net
