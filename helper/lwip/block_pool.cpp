// Per-thread free lists of heap blocks, one per power-of-two size from 64 to kLargestKept bytes.
// Each block starts with a header naming its size class, so it can be given back without its size.
#include "lwip/block_pool.h"

#include <cstdint>
#include <cstdlib>

namespace lwippool {

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);
constexpr size_t kSmallest = 64;
constexpr uint8_t kClasses = 6; // 64, 128, ..., 2048
constexpr uint8_t kHeapOnly = 0xFF;
static_assert(kSmallest << (kClasses - 1) == kLargestKept, "the classes end at the largest size kept");

uint8_t classOf(size_t size)
{
    uint8_t c = 0;
    for (size_t room = kSmallest; room < size; room <<= 1) {
        if (++c == kClasses) {
            return kHeapOnly;
        }
    }
    return c;
}

size_t roomOf(uint8_t c)
{
    return kSmallest << c;
}

// The free blocks of one thread. Its state tells a thread that has not used them yet from one
// whose blocks went at its exit (a block given back after that goes to the heap).
struct Shelves {
    enum State : uint8_t { Unused, Alive, Gone };

    Shelves() { state = Alive; }
    ~Shelves()
    {
        state = Gone;
        for (uint8_t c = 0; c < kClasses; ++c) {
            for (size_t i = 0; i < count[c]; ++i) {
                std::free(blocks[c][i]);
            }
        }
    }

    void* blocks[kClasses][kShelfDepth];
    size_t count[kClasses] = {};
    size_t heapTakes = 0;

    static thread_local State state;
};

thread_local Shelves::State Shelves::state = Shelves::Unused;
thread_local Shelves t_shelves;

void* headerOf(void* block)
{
    return static_cast<unsigned char*>(block) - kHeader;
}

} // namespace

void* take(size_t size)
{
    const uint8_t c = classOf(size);
    const bool shelved = c != kHeapOnly && Shelves::state != Shelves::Gone;
    if (shelved && kKeeps && t_shelves.count[c] > 0) {
        return static_cast<unsigned char*>(t_shelves.blocks[c][--t_shelves.count[c]]) + kHeader;
    }
    const size_t room = c == kHeapOnly ? size : roomOf(c);
    if (room + kHeader < room) {
        return nullptr;
    }
    auto* raw = static_cast<unsigned char*>(std::malloc(room + kHeader));
    if (raw == nullptr) {
        return nullptr;
    }
    raw[0] = c;
    if (Shelves::state != Shelves::Gone) {
        ++t_shelves.heapTakes;
    }
    return raw + kHeader;
}

void give(void* block)
{
    if (block == nullptr) {
        return;
    }
    auto* raw = static_cast<unsigned char*>(headerOf(block));
    const uint8_t c = raw[0];
    if (kKeeps && c != kHeapOnly && Shelves::state != Shelves::Gone && t_shelves.count[c] < kShelfDepth) {
        t_shelves.blocks[c][t_shelves.count[c]++] = raw;
        return;
    }
    std::free(raw);
}

size_t heapTakes()
{
    return Shelves::state == Shelves::Gone ? 0 : t_shelves.heapTakes;
}

size_t kept(size_t size)
{
    const uint8_t c = classOf(size);
    return c == kHeapOnly || Shelves::state == Shelves::Gone ? 0 : t_shelves.count[c];
}

} // namespace lwippool
