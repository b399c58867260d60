#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/ArrivingFile.h"

namespace testsupport {

// A file on disk handed to the engine as a download: all of it at once, or a prefix the caller
// grows, or a download that fails.
class LocalFile : public engine::ArrivingFile {
public:
    explicit LocalFile(std::string path)
        : path_(std::move(path)),
          length_(static_cast<int64_t>(std::filesystem::file_size(path_))),
          received_(length_) {}
    std::string path() const override { return path_; }
    int64_t receivedBytes() const override { return received_; }
    int64_t expectedLength() const override { return length_; }
    bool isComplete() const override { return received_ >= length_; }
    bool hasFailed() const override { return failed_; }

    void setReceived(int64_t bytes) { received_ = std::min(bytes, length_); }
    void fail() { failed_ = true; }

private:
    std::string path_;
    int64_t length_ = 0;
    std::atomic<int64_t> received_;
    std::atomic<bool> failed_{false};
};

}  // namespace testsupport
