// The creator functions of both outbound families, registered in one place.
#pragma once

#include "dispatcher/proxy/OutboundCreatorRegister.h"

namespace dispatcher {

// "local", "tunnel", "block", "deepCheck" in the main family.
void registerDefaultOutboundCreators(OutboundCreatorRegister& creators);
// "response", "block" in the "deepCheck" family.
void registerDeepCheckOutboundCreators(OutboundCreatorRegister& creators);

} // namespace dispatcher
