// The server-name rule (see the header).
#include "common/TlsServerName.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "common/options/Utf8Text.h"

namespace kvproxy {

namespace {

// Both limits are inclusive: a name of 253 bytes or a label of 63 passes, one byte more is
// refused.
constexpr size_t kMaxNameBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

bool isControl(char c)
{
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative, fall below
    // 0x20 and count as a control byte.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool isHostByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// What makes the text no name at all, whatever its kind.
const char* textFault(std::string_view name)
{
    // Tested before the control bytes, since isControl matches NUL too and would give the less
    // exact reason.
    if (name.find('\0') != std::string_view::npos) {
        return "holds a NUL byte";
    }
    if (std::any_of(name.begin(), name.end(), isControl)) {
        return "holds a control byte";
    }
    // all_of is true for an empty range, so an empty name ends here as well. hostNameFault relies
    // on that when it reads the first byte.
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
        return "is blank";
    }
    return nullptr;
}

// Needs a non-empty name, which textFault has ensured by the time expectTlsPeerName calls this.
const char* hostNameFault(std::string_view name)
{
    if (name.front() == '.') {
        return "starts with a dot";
    }
    if (name.size() > kMaxNameBytes) {
        return "is longer than 253 bytes";
    }
    if (!std::all_of(name.begin(), name.end(), isHostByte)) {
        return "holds a byte no host name has";
    }
    size_t start = 0;
    // The bound includes size() so that a trailing dot is caught: for "a.b." the last round starts
    // at 4, finds no dot, gets end 4 and reports an empty label. For "a.b" start becomes 4, past
    // size 3, and the loop ends.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('.', start), name.size());
        if (end == start) {
            return "has an empty label";
        }
        if (end - start > kMaxLabelBytes) {
            return "has a label longer than 63 bytes";
        }
        start = end + 1;
    }
    return nullptr;
}

} // namespace

const char* expectTlsPeerName(X509_VERIFY_PARAM_st* param, std::string_view name)
{
    if (const char* fault = textFault(name)) {
        return fault;
    }
    const std::string text(name);
    boost::system::error_code notAddress;
    boost::asio::ip::make_address(text, notAddress);
    if (!notAddress) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, text.c_str()) == 1 ? nullptr
                                                                       : "is an address the TLS library does not take";
    }
    if (const char* fault = hostNameFault(name)) {
        return fault;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, text.c_str(), text.size()) == 1 ? nullptr
                                                                              : "was not taken by the TLS library";
}

const char* tlsServerNameFault(std::string_view name)
{
    // A throwaway parameter set lets the check run through expectTlsPeerName itself, so both
    // functions give the same verdict. The returned reason is a string literal and outlives the
    // set.
    const std::unique_ptr<X509_VERIFY_PARAM, decltype(&X509_VERIFY_PARAM_free)> scratch(X509_VERIFY_PARAM_new(),
                                                                                        &X509_VERIFY_PARAM_free);
    if (!scratch) {
        return "could not be checked";
    }
    return expectTlsPeerName(scratch.get(), name);
}

std::string tlsServerNameForLog(std::string_view name)
{
    std::string text(name);
    // Each control byte becomes one '?', so the length stays the same until the cut below.
    std::replace_if(text.begin(), text.end(), isControl, '?');
    return utf8Printable(text, 255);
}

} // namespace kvproxy
