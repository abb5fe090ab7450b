// Allocation, growth and append of kvproxy::BufferAllocatedType.
#include "common/BufferAllocatedType.h"

#include <cstring>
#include <limits>
#include <utility>

namespace kvproxy {

namespace {

// Manages the heap array under a packet buffer through allocation, copying, moving, growth and
// append. A capacity of zero is held as a null array, so the copying and filling steps are skipped
// when there is nothing to touch. Copying and growing keep the content at its old offset, which
// preserves the head room for later headers. Append only works out whether the room is short;
// growCapacity decides from the flags whether the array may be replaced.
unsigned char* allocateArray(size_t capacity)
{
    return capacity == 0 ? nullptr : new unsigned char[capacity];
}

} // namespace

BufferAllocatedType::BufferAllocatedType(size_t capacity, uint32_t flags) : m_flags(flags)
{
    m_data = allocateArray(capacity);
    m_capacity = capacity;
    if (capacity != 0 && (flags & ZeroFill) != 0) {
        std::memset(m_data, 0, capacity);
    }
    if ((flags & ArrayUse) != 0) {
        m_size = capacity;
    }
}

BufferAllocatedType::BufferAllocatedType(const BufferAllocatedType& other)
    : BufferType(), RC<thread_safe_refcount>(other), m_flags(other.m_flags)
{
    m_data = allocateArray(other.m_capacity);
    m_capacity = other.m_capacity;
    m_offset = other.m_offset;
    m_size = other.m_size;
    // Only the content is copied; head room and tail room of the new array stay uninitialised.
    if (m_size != 0) {
        std::memcpy(m_data + m_offset, other.m_data + m_offset, m_size);
    }
}

BufferAllocatedType::BufferAllocatedType(BufferAllocatedType&& other) noexcept
    : BufferType(), RC<thread_safe_refcount>(), m_flags(other.m_flags)
{
    // The source ends with a null array and zero geometry, so its destructor frees nothing. The
    // reference count is not taken over: the new object starts its own.
    m_data = std::exchange(other.m_data, nullptr);
    m_offset = std::exchange(other.m_offset, 0);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
}

BufferAllocatedType& BufferAllocatedType::operator=(BufferAllocatedType&& other) noexcept
{
    if (this != &other) {
        freeArray();
        m_flags = other.m_flags;
        m_data = std::exchange(other.m_data, nullptr);
        m_offset = std::exchange(other.m_offset, 0);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

BufferAllocatedType::~BufferAllocatedType()
{
    freeArray();
}

void BufferAllocatedType::freeArray() noexcept
{
    delete[] m_data;
    m_data = nullptr;
}

void BufferAllocatedType::resetCapacity(size_t capacity, uint32_t flags)
{
    m_offset = 0;
    m_size = 0;
    m_flags = flags;
    if (capacity != m_capacity) {
        freeArray();
        // Zero while allocating: if new throws, the buffer is left consistently empty instead of
        // claiming a capacity it has no array for.
        m_capacity = 0;
        m_data = allocateArray(capacity);
        m_capacity = capacity;
    }
    if (m_capacity != 0 && (flags & ZeroFill) != 0) {
        std::memset(m_data, 0, m_capacity);
    }
    if ((flags & ArrayUse) != 0) {
        m_size = m_capacity;
    }
}

void BufferAllocatedType::growCapacity(size_t minCapacity)
{
    // Doubling stops at the largest size_t instead of wrapping. With capacity 1000, a minCapacity
    // of 1500 gives 2000 and one of 3000 gives 3000.
    const size_t doubled =
        m_capacity > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max() : m_capacity * 2;
    const size_t newCapacity = minCapacity > doubled ? minCapacity : doubled;
    if (newCapacity <= m_capacity) {
        return;
    }
    if ((m_flags & Growable) == 0) {
        throw BufferException(BufferException::buffer_full);
    }
    // Allocated before the old array is touched, so a failed allocation leaves the buffer as it
    // was.
    unsigned char* grown = allocateArray(newCapacity);
    if (m_size != 0) {
        std::memcpy(grown + m_offset, m_data + m_offset, m_size);
    }
    if (m_capacity != 0 && (m_flags & ZeroOld) != 0) {
        std::memset(m_data, 0, m_capacity);
    }
    // Pointers obtained earlier from data() or rawData() are invalid from here on.
    freeArray();
    m_data = grown;
    m_capacity = newCapacity;
}

void BufferAllocatedType::append(const void* bytes, size_t n)
{
    if (n == 0) {
        return;
    }
    const size_t used = m_offset + m_size;
    // Cannot wrap, since offset + size never exceeds capacity. With capacity 1500, offset 100 and
    // size 1300, 100 bytes are left, so appending 101 asks for a capacity of 1501.
    if (m_capacity - used < n) {
        // A length that cannot even be represented can never fit.
        if (n > std::numeric_limits<size_t>::max() - used) {
            throw BufferException(BufferException::buffer_full);
        }
        growCapacity(used + n);
    }
    // The source must not lie in this buffer's own array, because growing has already freed that
    // array by now.
    std::memcpy(m_data + used, bytes, n);
    m_size += n;
}

} // namespace kvproxy
