// Matching form of host names: ASCII capitals lowered, one trailing dot dropped.
#include "domainmatch/HostName.h"

namespace Router {

namespace {

bool isCapital(char c)
{
    return c >= 'A' && c <= 'Z';
}

} // namespace

bool IsNormalizedHostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        return false;
    }
    for (const char c : name) {
        if (isCapital(c)) {
            return false;
        }
    }
    return true;
}

std::string NormalizeHostName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    std::string out(name);
    for (char& c : out) {
        if (isCapital(c)) {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view NormalizeHostName(std::string_view name, std::string& scratch)
{
    // The result borrows the bytes of name here and those of scratch below, so both must outlive
    // it.
    if (IsNormalizedHostName(name)) {
        return name;
    }
    scratch = NormalizeHostName(name);
    return scratch;
}

} // namespace Router
