#pragma once

#include <cstddef>

class XPageSource;

// Bump allocator over chunks of whole pages; everything is freed at once by clear().
// Not thread-safe: its owner guards it.
class XArena {
public:
    explicit XArena(XPageSource &pages) : pages_(pages) {}
    ~XArena() { clear(); }
    XArena(const XArena &) = delete;
    XArena &operator=(const XArena &) = delete;

    // 8-byte aligned, n rounded up to a multiple of 8 (0 counts as 1).
    void *allocate(size_t n);
    void clear();

private:
    struct Chunk {
        Chunk *next;
        char *cursor;
        char *end;
    };
    static_assert(sizeof(Chunk) == 24);

    char *cursor_ = nullptr;
    char *end_ = nullptr;
    Chunk *first_ = nullptr;
    Chunk *last_ = nullptr;
    XPageSource &pages_;
};
