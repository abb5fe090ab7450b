// Byte order, alignment and small string helpers of the TCP/IP stack.
#pragma once

#include "lwip/arch.h"

#define LWIP_MAX(x, y) (((x) > (y)) ? (x) : (y))
#define LWIP_MIN(x, y) (((x) < (y)) ? (x) : (y))
#define LWIP_ARRAYSIZE(x) (sizeof(x) / sizeof((x)[0]))

#define LWIP_MAKEU32(a, b, c, d)                                                                                       \
    (((u32_t)((a)&0xff) << 24) | ((u32_t)((b)&0xff) << 16) | ((u32_t)((c)&0xff) << 8) | (u32_t)((d)&0xff))

// The host is little-endian (x86_64, arm64).
#define PP_HTONS(x) ((u16_t)((((x)&0x00ffUL) << 8) | (((x)&0xff00UL) >> 8)))
#define PP_NTOHS(x) PP_HTONS(x)
#define PP_HTONL(x)                                                                                                    \
    ((((x)&0x000000ffUL) << 24) | (((x)&0x0000ff00UL) << 8) | (((x)&0x00ff0000UL) >> 8) | (((x)&0xff000000UL) >> 24))
#define PP_NTOHL(x) PP_HTONL(x)

u16_t lwip_htons(u16_t x);
u32_t lwip_htonl(u32_t x);
#define lwip_ntohs(x) lwip_htons(x)
#define lwip_ntohl(x) lwip_htonl(x)

#define SWAP_BYTES_IN_WORD(w) ((((w)&0xff) << 8) | (((w)&0xff00) >> 8))
#define FOLD_U32T(u) ((u32_t)(((u) >> 16) + ((u)&0x0000ffffUL)))

#define LWIP_MEM_ALIGN_SIZE(size) (((size) + MEM_ALIGNMENT - 1U) & ~(MEM_ALIGNMENT - 1U))

// Writes the decimal text of `number` into `result` (at most `bufsize` bytes with terminator).
void lwip_itoa(char* result, size_t bufsize, int number);
int lwip_strnicmp(const char* str1, const char* str2, size_t len);
int lwip_stricmp(const char* str1, const char* str2);
char* lwip_strnstr(const char* buffer, const char* token, size_t n);
