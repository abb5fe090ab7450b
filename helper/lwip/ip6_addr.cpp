// IPv6 address text (RFC 4291 section 2.2 input forms; output with upper-case digits, leading
// zeros dropped and one run of zero blocks written as "::").
#include <cctype>

#include "lwip/ip_addr.h"

// Converts IPv6 addresses between text and four network-order 32-bit words. Both directions go
// through eight 16-bit blocks in host order: parsing collects the blocks and then opens the gap
// that "::" stands for, and printing looks for the zero run to shorten before it writes the
// digits. ip6addr_ntoa is ip6addr_ntoa_r on a shared static buffer.
const ip_addr_t ip6_addr_any = IPADDR6_INIT(0ul, 0ul, 0ul, 0ul);

// Returns 1 on success and 0 on bad text. `addr` is written only at the very end, so a failure
// leaves it unchanged, and NULL just checks the text.
int ip6addr_aton(const char* cp, ip6_addr_t* addr)
{
    if (cp == NULL) {
        return 0;
    }
    u16_t blocks[8] = {0};
    int nblocks = 0;
    int zero_at = -1; // index of "::" in blocks
    const char* s = cp;
    if (s[0] == ':') {
        if (s[1] != ':') {
            return 0;
        }
        zero_at = 0;
        s += 2;
        if (*s == '\0') {
            goto done;
        }
    }
    for (;;) {
        u32_t val = 0;
        int digits = 0;
        while (std::isxdigit((unsigned char)*s)) {
            if (++digits > 4) {
                return 0;
            }
            char c = *s++;
            val = (val << 4) |
                  (u32_t)(std::isdigit((unsigned char)c) ? c - '0' : (std::toupper((unsigned char)c) - 'A' + 10));
        }
        // Catches a lone trailing colon, as in "1:", and a third one, as in ":::".
        if (digits == 0) {
            return 0;
        }
        if (*s == '.') {
            // Embedded IPv4 in the last 32 bits.
            const char* v4start = s - digits;
            ip4_addr_t v4;
            if (nblocks > 6 || !ip4addr_aton(v4start, &v4)) {
                return 0;
            }
            const u32_t h = lwip_ntohl(v4.addr);
            blocks[nblocks++] = (u16_t)(h >> 16);
            blocks[nblocks++] = (u16_t)(h & 0xffff);
            break;
        }
        if (nblocks >= 8) {
            return 0;
        }
        blocks[nblocks++] = (u16_t)val;
        if (*s == '\0' || std::isspace((unsigned char)*s)) {
            break;
        }
        if (*s != ':') {
            return 0;
        }
        s++;
        if (*s == ':') {
            if (zero_at >= 0) {
                return 0; // only one "::"
            }
            zero_at = nblocks;
            s++;
            if (*s == '\0' || std::isspace((unsigned char)*s)) {
                break;
            }
        }
    }
done:
    // Without "::" all eight blocks must be given; with it at most seven, so that it stands for at
    // least one zero block.
    if (zero_at < 0 ? nblocks != 8 : nblocks > 7) {
        return 0;
    }
    {
        u16_t full[8] = {0};
        if (zero_at < 0) {
            std::memcpy(full, blocks, sizeof(full));
        } else {
            // Blocks after the gap are moved to the end: "1::2:3" has zero_at 1 and a tail of 2,
            // so 2 and 3 land in full[6] and full[7].
            const int tail = nblocks - zero_at;
            for (int i = 0; i < zero_at; i++) {
                full[i] = blocks[i];
            }
            for (int i = 0; i < tail; i++) {
                full[8 - tail + i] = blocks[zero_at + i];
            }
        }
        if (addr != NULL) {
            for (int i = 0; i < 4; i++) {
                addr->addr[i] = lwip_htonl(((u32_t)full[2 * i] << 16) | full[2 * i + 1]);
            }
        }
    }
    return 1;
}

char* ip6addr_ntoa(const ip6_addr_t* addr)
{
    // Fits the longest text: 8 blocks of 4 digits, 7 colons and the terminator make 40. The next
    // call overwrites the result.
    static char str[40];
    return ip6addr_ntoa_r(addr, str, 40);
}

// Builds the text locally first, so a buffer that is too small gets NULL back and is left
// untouched.
char* ip6addr_ntoa_r(const ip6_addr_t* addr, char* buf, int buflen)
{
    if (addr == NULL || buf == NULL || buflen <= 0) {
        return NULL;
    }
    u16_t blocks[8];
    for (int i = 0; i < 4; i++) {
        const u32_t h = lwip_ntohl(addr->addr[i]);
        blocks[2 * i] = (u16_t)(h >> 16);
        blocks[2 * i + 1] = (u16_t)(h & 0xffff);
    }
    // The first longest run of at least two zero blocks becomes "::".
    int best_start = -1;
    int best_len = 0;
    for (int i = 0; i < 8;) {
        if (blocks[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && blocks[j] == 0) {
            j++;
        }
        if (j - i > best_len && j - i >= 2) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    char text[48];
    int pos = 0;
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 8; i++) {
        if (i == best_start) {
            // The block before the run has already written its colon, so one more completes "::";
            // only a run at the very start needs both.
            text[pos++] = ':';
            if (i == 0) {
                text[pos++] = ':';
            }
            // The loop's own increment takes the last step past the run.
            i += best_len - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int nibble = (blocks[i] >> shift) & 0xf;
            // The last digit is always written, so a zero block outside the run shows as "0".
            if (nibble != 0 || started || shift == 0) {
                text[pos++] = kHex[nibble];
                started = true;
            }
        }
        if (i < 7) {
            text[pos++] = ':';
        }
    }
    text[pos] = 0;
    if (pos + 1 > buflen) {
        return NULL;
    }
    std::memcpy(buf, text, (size_t)pos + 1);
    return buf;
}
