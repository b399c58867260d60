#pragma once

#include <string>

// The documents the JSON benchmark parses, generated from a fixed seed so every run and every
// parser sees the same bytes.
class BenchDocuments {
public:
    // A playlist answer: {"r":0,"song":[...]} with `songs` song records.
    static std::string playlistAnswer(int songs);
    // A channel catalog file: timestamp and categories of channels.
    static std::string channelCatalog();
};
