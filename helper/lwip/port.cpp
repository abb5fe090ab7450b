// The stack's port hooks and their defaults (see port.h).
#include "lwip/port.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Atomic so that a hook installed on one thread is seen whole on the stack's thread.
std::atomic<bool (*)(enum lwip_diag_level)> g_diag_enabled{nullptr};
// While this is null, lwip_port_diag drops every message, whatever the filter says.
std::atomic<void (*)(enum lwip_diag_level, const char*)> g_diag_write{nullptr};
std::atomic<lwip_rand_fn> g_rand{nullptr};
std::atomic<lwip_core_check_fn> g_core_check{nullptr};

uint32_t defaultRand()
{
    std::random_device device; // the kernel's generator on Linux
    return device();
}

} // namespace

void lwip_port_set_diag(struct lwip_diag_sink sink)
{
    // Stored before write, while lwip_port_diag loads write first: a thread that sees the new
    // write also sees this filter or a later one.
    g_diag_enabled.store(sink.enabled, std::memory_order_release);
    g_diag_write.store(sink.write, std::memory_order_release);
}

void lwip_port_set_rand(lwip_rand_fn rand)
{
    g_rand.store(rand, std::memory_order_release);
}

void lwip_port_set_core_check(lwip_core_check_fn check)
{
    g_core_check.store(check, std::memory_order_release);
}

void lwip_port_diag(enum lwip_diag_level level, const char* format, ...)
{
    // Loaded once into a local, so a hook replaced meanwhile cannot become null between the test
    // and the call.
    auto* write = g_diag_write.load(std::memory_order_acquire);
    if (write == nullptr) {
        return;
    }
    auto* enabled = g_diag_enabled.load(std::memory_order_acquire);
    if (enabled != nullptr && !enabled(level)) {
        return;
    }
    // Longer messages are cut to 511 characters and still end with a zero.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    write(level, line);
}

uint32_t lwip_port_rand(void)
{
    lwip_rand_fn rand = g_rand.load(std::memory_order_acquire);
    return rand != nullptr ? rand() : defaultRand();
}

// With no check installed the answer is true, so the thread assertion passes everywhere.
bool lwip_port_core_locked(void)
{
    lwip_core_check_fn check = g_core_check.load(std::memory_order_acquire);
    return check == nullptr || check();
}

void lwip_port_assert_failed(const char* message, const char* file, int line)
{
    lwip_port_diag(LWIP_DIAG_ERROR, "stack assertion failed: %s (%s:%d)", message, file, line);
    // Written to stderr as well, because without a sink the call above prints nothing. This copy
    // is not cut to the line buffer's size.
    std::fprintf(stderr, "stack assertion failed: %s (%s:%d)\n", message, file, line);
    std::abort();
}
