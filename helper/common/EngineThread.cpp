// The process-wide engine-thread binding behind assertEngineThread().
#include "common/EngineThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/FarloLog.h"

namespace kvproxy {

namespace {

// The default id names no thread: nothing bound.
std::atomic<std::thread::id> g_engineThread{};

[[noreturn]] void bindingFailed()
{
    std::fprintf(stderr, "engine thread: a second thread binds while another is bound\n");
    std::abort();
}

} // namespace

EngineThreadBinding::EngineThreadBinding()
{
    std::thread::id none;
    const std::thread::id self = std::this_thread::get_id();
    // On failure the exchange writes the bound id into none, which lets the branch below tell a
    // nested binding of the same thread from a second thread's.
    if (g_engineThread.compare_exchange_strong(none, self, std::memory_order_acq_rel)) {
        m_outermost = true;
    } else if (none != self) {
        bindingFailed();
    }
}

EngineThreadBinding::~EngineThreadBinding()
{
    // A nested binding has m_outermost false, so its end does not unbind the thread while the
    // outer one lives.
    if (m_outermost) {
        g_engineThread.store(std::thread::id(), std::memory_order_release);
    }
}

bool onEngineThread()
{
    // One load serves both comparisons, so a binding that changes meanwhile cannot make them
    // disagree.
    const std::thread::id bound = g_engineThread.load(std::memory_order_acquire);
    return bound == std::thread::id() || bound == std::this_thread::get_id();
}

void engineThreadViolation(const char* function)
{
    // The logger is silent before init and after shutdown, so the report also goes to standard
    // error.
    KV_LOG_ERROR("%s called off the engine thread", function);
    std::fprintf(stderr, "%s called off the engine thread\n", function);
    std::abort();
}

} // namespace kvproxy
