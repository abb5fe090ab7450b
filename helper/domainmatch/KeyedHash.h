// The hash of the rule tables' texts: SipHash-1-3 under a key drawn once per process from the
// system's entropy. Rule lists come from outside (a divert document, a geosite file); under a
// fixed hash anyone can choose texts that all land on one slot and turn each insertion into a
// walk past all the others. With a secret key that takes knowing the key.
#pragma once

#include <cstdint>
#include <string_view>

namespace Router {

uint64_t KeyedHash(std::string_view text);

} // namespace Router
