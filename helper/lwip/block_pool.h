// Memory for what the stack allocates per packet (segments, pbufs and their records): heap blocks
// in a few sizes, which each thread keeps for its next allocations once they are given back, so
// a steady flow of packets takes nothing from the heap. Each thread keeps at most kShelfDepth free
// blocks of each size and returns the rest to the heap at once, so memory goes back after a
// burst. A block may be given back on any thread: it joins that thread's free blocks (or the heap
// once the thread's blocks went at its exit). Builds with the address sanitizer keep nothing:
// every block goes back to the heap, so a use after it is given back is still caught.
#pragma once

#include <cstddef>

namespace lwippool {

// Whether given-back blocks are kept at all (not with the address sanitizer).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeeps = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeeps = false;
#else
constexpr bool kKeeps = true;
#endif
#else
constexpr bool kKeeps = true;
#endif

// Free blocks each thread keeps of each size.
constexpr size_t kShelfDepth = 256;
// The largest size served from kept blocks (a full segment's pbuf with its headers); larger
// requests are heap blocks each time.
constexpr size_t kLargestKept = 2048;

// A block of at least `size` bytes, aligned for any object; NULL when the heap has no room.
void* take(size_t size);
// Gives back a block from take, from any thread; NULL is ignored.
void give(void* block);

// What the calling thread has done, for tests: blocks taken from the heap, and free blocks kept
// now for requests of `size` bytes.
size_t heapTakes();
size_t kept(size_t size);

} // namespace lwippool
