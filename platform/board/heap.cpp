#include "platform/board/heap.h"

#include <sanitizer/asan_interface.h>

// In the sanitizer builds the arena's bytes are poisoned except those of a live allocation,
// so that a program reading or writing past the end of its block, or into a block it has
// released, is reported as on the host's own heap. (Without ASan the macros do nothing.)

namespace vpc {

namespace {
constexpr size_t kAlign = 16; // DOS hands out paragraphs
size_t round_up(size_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}
} // namespace

Heap::Heap(size_t size) : arena_(round_up(size)) {
    blocks_.push_back({0, arena_.size(), false});
    ASAN_POISON_MEMORY_REGION(arena_.data(), arena_.size());
}

Heap::~Heap() {
    ASAN_UNPOISON_MEMORY_REGION(arena_.data(), arena_.size());
}

void* Heap::allocate(size_t asked) {
    const size_t n0 = asked == 0 ? 1 : asked;
    if (n0 > arena_.size()) return nullptr;
    const size_t n = round_up(n0);
    for (size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (b.used || b.size < n) continue;
        if (b.size > n)
            blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1,
                           {b.offset + n, b.size - n, false});
        blocks_[i].size = n;
        blocks_[i].used = true;
        uint8_t* p = arena_.data() + blocks_[i].offset;
        ASAN_UNPOISON_MEMORY_REGION(p, asked); // the bytes asked for, not the rounding
        return p;
    }
    return nullptr;
}

void Heap::release(void* p) {
    if (!p) return;
    const auto* q = static_cast<const uint8_t*>(p);
    if (q < arena_.data() || q >= arena_.data() + arena_.size()) return;
    const size_t off = static_cast<size_t>(q - arena_.data());
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].offset != off || !blocks_[i].used) continue;
        blocks_[i].used = false;
        ASAN_POISON_MEMORY_REGION(arena_.data() + off, blocks_[i].size);
        if (i + 1 < blocks_.size() && !blocks_[i + 1].used) {
            blocks_[i].size += blocks_[i + 1].size;
            blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
        }
        if (i > 0 && !blocks_[i - 1].used) {
            blocks_[i - 1].size += blocks_[i].size;
            blocks_.erase(blocks_.begin() + static_cast<long>(i));
        }
        return;
    }
}

size_t Heap::largest_free() const {
    size_t best = 0;
    for (const auto& b : blocks_)
        if (!b.used && b.size > best) best = b.size;
    return best;
}

} // namespace vpc
