#pragma once

#include <cstdint>
#include <string>

namespace engine {

// A file on disk whose bytes arrive from the front over time (a track download), as the decoder
// sees it. Implementations answer from any thread: the counts only ever grow.
class ArrivingFile {
public:
    virtual ~ArrivingFile() = default;

    // Empty until the file exists, and again once it is gone.
    virtual std::string path() const = 0;
    // Bytes from offset 0 that are on disk and readable.
    virtual int64_t receivedBytes() const = 0;
    // The file's full size, as announced or once all of it has arrived; 0 while unknown.
    virtual int64_t expectedLength() const = 0;
    virtual bool isComplete() const = 0;
    // The missing bytes will never arrive.
    virtual bool hasFailed() const = 0;
};

}  // namespace engine
