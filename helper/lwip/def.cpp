// Byte order and string helpers of the stack.
#include "lwip/def.h"

#include <cctype>
#include <cstdio>

// Swapping is its own inverse (0x1234 to 0x3412 and back), so the header uses this for both
// directions.
u16_t lwip_htons(u16_t n)
{
    return PP_HTONS(n);
}

u32_t lwip_htonl(u32_t n)
{
    return PP_HTONL(n);
}

// The whole token must lie within the first n bytes: "cd" in "abcd" with n = 3 gives NULL. The
// search also ends at the terminator, and an empty token matches at the start.
char* lwip_strnstr(const char* buffer, const char* token, size_t n)
{
    const size_t tokenlen = std::strlen(token);
    if (tokenlen == 0) {
        return const_cast<char*>(buffer);
    }
    for (const char* p = buffer; *p && (p + tokenlen <= buffer + n); p++) {
        if (*p == *token && std::strncmp(p, token, tokenlen) == 0) {
            return const_cast<char*>(p);
        }
    }
    return NULL;
}

// Tells only equal (0) from different (1), so it cannot be used for sorting.
int lwip_stricmp(const char* str1, const char* str2)
{
    for (;; str1++, str2++) {
        // tolower is undefined for negative values other than EOF, hence the cast.
        int c1 = std::tolower((unsigned char)*str1);
        int c2 = std::tolower((unsigned char)*str2);
        if (c1 != c2) {
            return 1;
        }
        if (c1 == 0) {
            return 0;
        }
    }
}

int lwip_strnicmp(const char* str1, const char* str2, size_t len)
{
    for (; len > 0; len--, str1++, str2++) {
        int c1 = std::tolower((unsigned char)*str1);
        int c2 = std::tolower((unsigned char)*str2);
        if (c1 != c2) {
            return 1;
        }
        if (c1 == 0) {
            return 0;
        }
    }
    return 0;
}

void lwip_itoa(char* result, size_t bufsize, int number)
{
    if (result == NULL || bufsize == 0) {
        return;
    }
    // Room for the longest int text, "-2147483648", and its terminator.
    char text[16];
    int n = std::snprintf(text, sizeof(text), "%d", number);
    if (n < 0 || (size_t)n >= bufsize) {
        // Does not fit: lwIP writes an empty text rather than a cut number.
        result[0] = 0;
        return;
    }
    std::memcpy(result, text, (size_t)n + 1);
}
