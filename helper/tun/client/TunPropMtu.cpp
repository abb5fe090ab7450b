// The tunnel MTU: "tun-mtu", bounded by the caller's maximum.
#include "tun/client/TunProp.h"

namespace kvproxy {

namespace {

// An optional '-' and decimal digits, at most 16 bytes, from 68 (the IPv4 minimum, RFC 791) to 65535.
bool parseMtu(const std::string& word, int& mtu)
{
    if (word.empty() || word.size() > 16) {
        return false;
    }
    size_t pos = word[0] == '-' ? 1 : 0;
    if (pos == word.size()) {
        return false;
    }
    int64_t value = 0;
    for (; pos < word.size(); ++pos) {
        if (word[pos] < '0' || word[pos] > '9') {
            return false;
        }
        value = value * 10 + (word[pos] - '0'); // 16 digits fit 64 bits
    }
    if (word[0] == '-') {
        value = -value;
    }
    if (value < 68 || value > 65535) {
        return false;
    }
    mtu = static_cast<int>(value);
    return true;
}

} // namespace

void TunProp::setMtu(TunBuilderBase& builder, State* state, const OptionList& options, int defaultMtu, int maxMtu)
{
    int mtu = defaultMtu;
    if (const Option* option = options.findLast("tun-mtu")) {
        option->minArgs(2);
        option->validateArg(1, 16);
        int value = 0;
        if (!parseMtu(option->get(1), value)) {
            throw option_error("tun-mtu parse/range issue");
        }
        mtu = std::min(value, maxMtu);
        if (state != nullptr) {
            state->m_mtu = mtu;
        }
    }
    if (mtu != 0 && !builder.tun_builder_set_mtu(mtu)) {
        throw tun_prop_error("tun_builder_set_mtu failed");
    }
}

} // namespace kvproxy
