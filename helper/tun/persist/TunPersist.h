// The holder of a running tunnel's device stream and of the action that takes its system
// settings down. The tun client makes one per start; the packet I/O holds it through its stream
// adaptor. When the last holder lets go, the tear-down runs, then the device is closed.
#pragma once

#include <sstream>
#include <utility>

#include "common/FarloLog.h"
#include "common/RC.h"
#include "common/RCPtr.h"
#include "tun/mac/DestructorBase.h"

namespace kvproxy {

template <typename ScopedStream> class TunPersistTemplate : public RC<thread_unsafe_refcount> {
public:
    // `retainStream`: closing keeps the stream open for a later connection.
    explicit TunPersistTemplate(bool retainStream = false) : m_retainStream(retainStream) {}
    ~TunPersistTemplate() override { closeDestructor(); }
    TunPersistTemplate(const TunPersistTemplate&) = delete;
    TunPersistTemplate& operator=(const TunPersistTemplate&) = delete;

    void setStream(ScopedStream&& stream) { m_stream = std::move(stream); }
    ScopedStream& stream() { return m_stream; }
    void setTeardown(RCPtr<DestructorBase> teardown) { m_teardown = std::move(teardown); }

    // Ends the holding early (a failed start): unless the stream is retained, runs the tear-down
    // and closes the stream now.
    void close()
    {
        if (!m_retainStream) {
            closeDestructor();
        }
    }

private:
    void closeDestructor()
    {
        if (m_teardown) {
            std::ostringstream log;
            try {
                m_teardown->destroy(log);
            } catch (const std::exception& error) {
                KV_LOG_ERROR("TunWrap destructor exception: %s", error.what());
            }
            KV_LOG_INFO("%s", log.str().c_str());
            m_teardown.reset();
        }
        m_stream.close();
    }

    bool m_retainStream;
    RCPtr<DestructorBase> m_teardown;
    ScopedStream m_stream;
};

} // namespace kvproxy
