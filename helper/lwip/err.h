// Result codes of every stack call: 0 for success, negative values for failures.
#pragma once

#include "lwip/arch.h"

typedef s8_t err_t;

enum err_enum_t {
    ERR_OK = 0,          // no error, everything OK
    ERR_MEM = -1,        // out of memory
    ERR_BUF = -2,        // buffer error
    ERR_TIMEOUT = -3,    // timeout
    ERR_RTE = -4,        // routing problem
    ERR_INPROGRESS = -5, // operation in progress
    ERR_VAL = -6,        // illegal value
    ERR_WOULDBLOCK = -7, // operation would block
    ERR_USE = -8,        // address in use
    ERR_ALREADY = -9,    // already connecting
    ERR_ISCONN = -10,    // connection already established
    ERR_CONN = -11,      // not connected
    ERR_IF = -12,        // low-level interface error
    ERR_ABRT = -13,      // connection aborted
    ERR_RST = -14,       // connection reset
    ERR_CLSD = -15,      // connection closed
    ERR_ARG = -16        // illegal argument
};

// A short English text for an error value ("Unknown error." outside the table).
const char* lwip_strerr(err_t err);
