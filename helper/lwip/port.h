// The stack's port: what the stack needs of the program around it, as lwIP's port layer gives
// it (LWIP_PLATFORM_DIAG, LWIP_PLATFORM_ASSERT, LWIP_RAND). The stack includes nothing of the
// engine; the engine installs its logger and random source here before it starts the stack.
// Until then diagnostics go nowhere and random numbers come from the C++ library's device.
#pragma once

#include <cstdint>

// How much a diagnostic matters; the engine maps these onto its log levels.
enum lwip_diag_level : uint8_t { LWIP_DIAG_DEBUG, LWIP_DIAG_WARN, LWIP_DIAG_ERROR };

// Where diagnostics go. `enabled` is asked first, so a line nobody wants is never formatted;
// `write` takes one formatted line without a line end.
struct lwip_diag_sink {
    bool (*enabled)(enum lwip_diag_level level);
    void (*write)(enum lwip_diag_level level, const char* line);
};

typedef uint32_t (*lwip_rand_fn)(void);
// Whether the calling thread is the one the stack belongs to.
typedef bool (*lwip_core_check_fn)(void);

// Both may be called again to replace the hook; NULL (or a sink without `write`) restores the
// default. Call them before the stack runs: the hooks are read on every use, without a lock.
void lwip_port_set_diag(struct lwip_diag_sink sink);
void lwip_port_set_rand(lwip_rand_fn rand);
// Without a check every thread passes.
void lwip_port_set_core_check(lwip_core_check_fn check);

void lwip_port_diag(enum lwip_diag_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t lwip_port_rand(void);
bool lwip_port_core_locked(void);
// Reports a broken invariant through the diagnostics, then aborts.
[[noreturn]] void lwip_port_assert_failed(const char* message, const char* file, int line);

#define LWIP_PLATFORM_DIAG(level, ...) lwip_port_diag(level, __VA_ARGS__)

// Internal invariants only; conditions set by outside input are handled, never asserted.
#ifdef NDEBUG
#define LWIP_ASSERT(message, assertion) ((void)0)
#else
#define LWIP_ASSERT(message, assertion)                                                                                \
    do {                                                                                                               \
        if (!(assertion)) {                                                                                            \
            lwip_port_assert_failed(message, __FILE__, __LINE__);                                                      \
        }                                                                                                              \
    } while (0)
#endif

// The stack takes no lock: it belongs to one thread (the engine's), and every entry point from
// outside (packet input, timers, the pcb calls) checks it is called there, as lwIP's
// LWIP_ASSERT_CORE_LOCKED does for its core lock.
#ifdef NDEBUG
#define LWIP_ASSERT_CORE_LOCKED() ((void)0)
#else
#define LWIP_ASSERT_CORE_LOCKED()                                                                                      \
    do {                                                                                                               \
        if (!lwip_port_core_locked()) {                                                                                \
            lwip_port_assert_failed("stack called off its thread", __FILE__, __LINE__);                                \
        }                                                                                                              \
    } while (0)
#endif

// Ephemeral ports and other values an attacker must not predict come from the port's source.
#define LWIP_RAND() (lwip_port_rand())
