// The program's conventional memory: allocations come from a fixed arena as under DOS, so a
// request can fail, and nothing the program allocated outlives the machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpc {

class Heap {
public:
    // What is left of 640 KB once DOS and the program are loaded.
    static constexpr size_t kDefaultSize = 560 * 1024;
    explicit Heap(size_t size = kDefaultSize);
    ~Heap();
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    void* allocate(size_t n);
    void release(void* p);
    size_t largest_free() const;

private:
    struct Block {
        size_t offset;
        size_t size;
        bool used;
    };
    std::vector<uint8_t> arena_;
    std::vector<Block> blocks_; // in address order, covering the arena
};

} // namespace vpc
