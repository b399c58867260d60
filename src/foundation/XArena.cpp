/*
 * Serves 8-byte-aligned space by bumping a cursor through the current chunk. When that chunk is
 * too small, it takes a new whole-page chunk from the page source and appends it to the
 * first_..last_ list, which clear() walks to give every chunk back.
 */
#include "foundation/XArena.h"

#include "foundation/XPageSource.h"

void *XArena::allocate(size_t n) {
    n = ((n ? n : 1) + 7) & ~size_t{7};
    if (static_cast<size_t>(end_ - cursor_) < n) {
        const size_t pageSize = pages_.pageSize();
        // Example: with 4096-byte pages, n = 5000 plus the 24-byte header rounds up to 8192 bytes.
        // Whatever was left in the old chunk is never used again.
        const size_t bytes = (n + sizeof(Chunk) + pageSize - 1) / pageSize * pageSize;
        Chunk *chunk = static_cast<Chunk *>(pages_.take(bytes));
        chunk->next = nullptr;
        chunk->cursor = reinterpret_cast<char *>(chunk + 1);
        chunk->end = reinterpret_cast<char *>(chunk) + bytes;
        if (last_) {
            last_->next = chunk;
        } else {
            first_ = chunk;
        }
        last_ = chunk;
        cursor_ = chunk->cursor;
        end_ = chunk->end;
    }
    void *space = cursor_;
    cursor_ += n;
    return space;
}

void XArena::clear() {
    for (Chunk *chunk = first_; chunk;) {
        Chunk *next = chunk->next;
        pages_.giveBack(chunk, static_cast<size_t>(chunk->end - reinterpret_cast<char *>(chunk)));
        chunk = next;
    }
    first_ = last_ = nullptr;
    cursor_ = end_ = nullptr;
}
