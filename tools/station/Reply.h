#pragma once

#include <string>
#include <utility>
#include <vector>

namespace station {

// One answer of the station before fault rules shape how it goes out.
struct Reply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply text(int status, std::string body) {
        return Reply{status, "text/plain; charset=utf-8", std::move(body), {}};
    }
    static Reply json(std::string body, int status = 200) {
        return Reply{status, "application/json; charset=utf-8", std::move(body), {}};
    }
    static Reply xml(std::string body, int status = 200) {
        return Reply{status, "text/xml; charset=utf-8", std::move(body), {}};
    }
};

}  // namespace station
