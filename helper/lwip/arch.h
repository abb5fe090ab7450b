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

// Diagnostics, assertions and the random source come from the port (lwip/port.h).
#include "lwip/port.h"
