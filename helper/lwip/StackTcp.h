// The stack's TCP API for engine code that also sees the system's <netinet/tcp.h> (Asio includes
// it): both define a macro TCP_MSS. The system header is taken first and its macro dropped, so
// the stack's value holds and a later include of the system header changes nothing.
#pragma once

// clang-format off
#include <netinet/tcp.h>
#undef TCP_MSS
#include "lwip/tcp.h"
// clang-format on
