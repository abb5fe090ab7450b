// The tunnel MTU: "tun-mtu", bounded by the caller's maximum.
#include "tun/client/TunProp.h"

#include "common/DecimalText.h"

namespace kvproxy {

namespace {

// An optional '-' and decimal digits, at most 16 bytes, from 68 (the IPv4 minimum, RFC 791) to 65535.
bool parseMtu(const std::string& word, int& mtu)
{
    if (word.size() > 16) {
        return false;
    }
    const std::optional<int64_t> value = parseSignedDecimal(word, 68, 65535);
    if (!value) {
        return false;
    }
    mtu = static_cast<int>(*value);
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
