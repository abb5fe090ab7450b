// Which thread is the engine thread: the one that runs the engine's io_context. Engine objects
// belong to it; other threads (the hosts-override resolver, the divert RPC sender's side, the
// probes) only post work to it with boost::asio::post and never touch engine objects themselves.
//
// The thread that runs the engine loop binds itself for as long as the loop runs
// (EngineThreadBinding). Code that must run on the engine thread calls assertEngineThread():
// while a thread is bound, a call from any other thread reports the function and aborts. Before a
// binding and after it ends (the start thread reading the configuration before the loop runs, the
// teardown after it, tests that drive an object directly) every thread passes.
//
// The check is compiled in unless NDEBUG is defined. The RelWithDebInfo builds that run the tests
// keep NDEBUG off (the top CMakeLists.txt sets their flags), so every test build checks.
#pragma once

namespace kvproxy {

// Binds the calling thread as the engine thread until destroyed. One engine per process: a
// binding while another thread is bound is a programming error and aborts; the same thread may
// bind again inside its own binding (the inner one changes nothing).
class EngineThreadBinding {
public:
    EngineThreadBinding();
    ~EngineThreadBinding();
    EngineThreadBinding(const EngineThreadBinding&) = delete;
    EngineThreadBinding& operator=(const EngineThreadBinding&) = delete;

private:
    bool m_outermost = false;
};

// True while no thread is bound, or when the calling thread is the bound one.
bool onEngineThread();

// Reports `function` as called off the engine thread, through the engine logger and on standard
// error, then aborts.
[[noreturn]] void engineThreadViolation(const char* function);

// One atomic load and a comparison with the calling thread's id.
inline void assertEngineThread(const char* function = __builtin_FUNCTION())
{
#ifndef NDEBUG
    if (!onEngineThread()) {
        engineThreadViolation(function);
    }
#else
    (void)function;
#endif
}

} // namespace kvproxy
