#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/XHTTPRequest.h"
#include "support/MainLoop.h"

namespace nettest {

// What a request delivered, read in its completion block as callers do.
struct Outcome {
    int completions = 0;
    bool failed = false;
    std::string failureReason;
    int32_t status = -1;
    bool hasData = false;
    std::string data;
    std::vector<XHTTPRequest::HeaderField> headers;
    std::string statusLine;
};

// Starts the request, waits for its completion, lets the loop run a little longer to catch a
// second one, and releases the creator's reference.
inline Outcome runToCompletion(XHTTPRequest *request,
                               std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    Outcome outcome;
    request->setCompletionBlock([request, &outcome] {
        ++outcome.completions;
        outcome.failed = request->hasFailed();
        outcome.failureReason = request->failureReason();
        outcome.status = request->statusCode();
        if (const std::string *data = request->responseData()) {
            outcome.hasData = true;
            outcome.data = *data;
        }
        if (auto *headers = request->responseHeaders()) {
            outcome.headers = *headers;
        }
        if (auto *line = request->statusLine()) {
            outcome.statusLine = *line;
        }
    });
    request->start();
    EXPECT_TRUE(testsupport::runMainUntil([&] { return outcome.completions > 0; }, limit))
        << "no completion";
    testsupport::runMainFor(std::chrono::milliseconds(100));
    request->release();
    return outcome;
}

}  // namespace nettest
