// Status names of kvproxy::BufferException.
#include "common/BufferException.h"

#include <array>

namespace kvproxy {

// Looks a status up by its position in a table, so the table must keep the order of the Status
// values: 3 gives buffer_overflow, 10 gives buffer_set_size, and -1 or 13 gives the placeholder.
const char* BufferException::statusName(int32_t status) noexcept
{
    static constexpr std::array<const char*, 13> names = {
        "buffer_full",          "buffer_headroom", "buffer_underflow",   "buffer_overflow",
        "buffer_offset",        "buffer_index",    "buffer_const_index", "buffer_push_front_headroom",
        "buffer_no_reset_impl", "buffer_pop_back", "buffer_set_size",    "buffer_range",
        "buffer_alloc",
    };
    if (status < 0 || static_cast<size_t>(status) >= names.size()) {
        return "buffer_???";
    }
    return names[static_cast<size_t>(status)];
}

} // namespace kvproxy
