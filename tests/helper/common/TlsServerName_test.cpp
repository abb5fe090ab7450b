// The server-name rule: what it takes, what it refuses and why, and the log form of a refused name.
#include "common/TlsServerName.h"

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// The name is a std::string so that it can carry NUL bytes, which some rows do.
struct ServerNameCase {
    std::string name;
    const char* fault; // nullptr: usable
};

TEST(TlsServerName, TakesOneHostNameOrAnAddressLiteral)
{
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and 61 more bytes make exactly 253, the longest name
    // accepted. One more "b" keeps every label legal and breaks only the total length.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Names with several faults also fix the order of the checks: 300 letters are reported as too
    // long overall, not as a long label, and "." as a leading dot, not an empty label. Explicit
    // lengths keep embedded NULs in the string. One literal is split after its hex escape because
    // the next letter, 'c', is itself a hex digit and would be taken into the escape.
    const ServerNameCase cases[] = {
        {"relay.example", nullptr},
        {"relay-1.EXAMPLE", nullptr},
        {"localhost", nullptr},
        {"127.0.0.1", nullptr},
        {"::1", nullptr},
        {"2001:db8::7", nullptr},
        {label63 + ".example", nullptr},
        {name253, nullptr},
        {"", "is blank"},
        {"  ", "is blank"},
        {std::string(1, '\0'), "holds a NUL byte"},
        {std::string("\0relay.example", 14), "holds a NUL byte"},
        {std::string("relay.example\0", 14), "holds a NUL byte"},
        {"\t", "holds a control byte"},
        {"relay\x01.example", "holds a control byte"},
        {"relay.example\x7F", "holds a control byte"},
        {".example", "starts with a dot"},
        {".", "starts with a dot"},
        {name253 + "b", "is longer than 253 bytes"},
        {std::string(300, 'a'), "is longer than 253 bytes"},
        {"relay..example", "has an empty label"},
        {"relay.example.", "has an empty label"},
        {std::string(64, 'a') + ".example", "has a label longer than 63 bytes"},
        {"b\xC3\xBC"
         "cher.example",
         "holds a byte no host name has"},
        {"*.example", "holds a byte no host name has"},
        {"relay_1.example", "holds a byte no host name has"},
        {"relay.example:443", "holds a byte no host name has"},
        {" relay.example", "holds a byte no host name has"},
        {"fe80::1%1", "is an address the TLS library does not take"},
        {"::1%lo", "is an address the TLS library does not take"},
    };
    for (const ServerNameCase& c : cases) {
        const char* fault = tlsServerNameFault(c.name);
        // Both sides become strings because comparing two const char* would compare addresses; the
        // null case is replaced first, since a string cannot be built from a null pointer.
        EXPECT_EQ(fault == nullptr ? std::string("usable") : std::string(fault),
                  c.fault == nullptr ? std::string("usable") : std::string(c.fault))
            << tlsServerNameForLog(c.name);
    }
}

TEST(TlsServerName, LogFormShowsControlBytesAsQuestionMarks)
{
    // Five bytes go in and five come out: NUL, tab and DEL each turn into one question mark.
    EXPECT_EQ(tlsServerNameForLog(std::string("\0a\tb\x7F", 5)), "?a?b?");
    // Long names are cut to their first 255 bytes, with the dots added on top.
    EXPECT_EQ(tlsServerNameForLog(std::string(300, 'a')), std::string(255, 'a') + "...");
}

} // namespace
} // namespace kvproxy
