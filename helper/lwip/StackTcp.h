// The stack's TCP API for engine code that also sees the system's <netinet/tcp.h> (Asio includes
// it): both define a macro TCP_MSS. The system header is taken first and the stack's value
// replaces its macro (lwip/tcp_opts.h), so a later include of the system header changes nothing.
#pragma once

// clang-format off
#include <netinet/tcp.h>
#include "lwip/tcp.h"
// clang-format on
