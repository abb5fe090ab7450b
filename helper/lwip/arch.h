// Fixed-width integer names and small compiler helpers used throughout the TCP/IP stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

typedef uint8_t u8_t;
typedef int8_t s8_t;
typedef uint16_t u16_t;
typedef int16_t s16_t;
typedef uint32_t u32_t;
typedef int32_t s32_t;
typedef uintptr_t mem_ptr_t;

#define LWIP_UNUSED_ARG(x) (void)(x)
#define LWIP_CONST_CAST(target_type, val) ((target_type)(val))
#define LWIP_ALIGNMENT_CAST(target_type, val) ((target_type)(void*)(val))
#define LWIP_PTR_NUMERIC_CAST(target_type, val) ((target_type)(mem_ptr_t)(val))

// Internal invariants only; conditions set by outside input are handled, never asserted.
#include <cassert>
#define LWIP_ASSERT(message, assertion) assert((assertion) && (message))

// The stack's random source: the C library's rand(), never seeded by the stack.
#define LWIP_RAND() ((u32_t)std::rand())
