// Texts of the stack's result codes.
#include "lwip/err.h"

// The negated code is the index, so the texts must stay in the order of err_enum_t.
const char* lwip_strerr(err_t err)
{
    static const char* const texts[] = {
        "Ok.",
        "Out of memory error.",
        "Buffer error.",
        "Timeout.",
        "Routing problem.",
        "Operation in progress.",
        "Illegal value.",
        "Operation would block.",
        "Address in use.",
        "Already connecting.",
        "Already connected.",
        "Not connected.",
        "Low-level netif error.",
        "Connection aborted.",
        "Connection reset.",
        "Connection closed.",
        "Illegal argument.",
    };
    // The negation is done as int, so -128 becomes 128 without overflow; -17 is the first code
    // past the 17 texts.
    if (err > 0 || -err >= (int)(sizeof(texts) / sizeof(texts[0]))) {
        return "Unknown error.";
    }
    return texts[-err];
}
