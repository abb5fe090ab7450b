// The gateway on an engine thread of its own behind a real tun device: the thread makes the
// device in the client's namespace (whose traffic the routes send into it), then moves to the
// server namespace, where the stand-in outputs open their sockets, and runs the engine's event
// loop: every device packet goes to LwipManager::recvFromTun, every packet of the stack back to
// the device through the stand-in hub. Header-only, for the tests and the benchmarks.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helper/lwip/GatewayStandIns.h"
#include "lwip/LwipManager.h"
#include "lwip/StackPort.h"
#include "support/NetNamespace.h"
#include "support/TunDevice.h"

namespace kvtest {

class GatewayRig {
public:
    GatewayRig() = default;
    ~GatewayRig() { stop(); }
    GatewayRig(const GatewayRig&) = delete;
    GatewayRig& operator=(const GatewayRig&) = delete;

    // `client`: where the tun device goes, with `cidr` on it and `routes` through it; `server`:
    // where the outputs connect from (empty: stay in the client namespace).
    bool start(const std::string& client, const std::string& server, const std::string& tunName,
               const std::string& cidr, const std::vector<std::string>& routes)
    {
        std::promise<bool> ready;
        std::future<bool> started = ready.get_future();
        m_thread = std::thread([this, client, server, tunName, cidr, routes, &ready] {
            if (!enterNetNamespace(client) || !m_tun.open(tunName) || !m_tun.configure(client, cidr, routes) ||
                (!server.empty() && !enterNetNamespace(server))) {
                ready.set_value(false);
                return;
            }
            run(ready);
        });
        m_started = started.get();
        if (!m_started) {
            m_thread.join();
        }
        return m_started;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            if (m_started) {
                runSync([this] {
                    m_manager->deinitial();
                    m_stream->cancel();
                    m_guard.reset();
                });
                m_io->stop();
            }
            m_thread.join();
        }
    }

    // Runs `task` on the engine thread and waits for it.
    void runSync(const std::function<void()>& task)
    {
        std::promise<void> done;
        boost::asio::post(*m_io, [&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

    kvproxy::LwipManager& manager() { return *m_manager; }
    StandInHub& hub() { return *m_hub; }
    // CPU seconds the engine thread used so far.
    double engineCpuSeconds() const { return m_cpu.load(); }
    // Samples the engine thread's CPU time (call through runSync).
    void sampleCpu()
    {
        struct rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        m_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

private:
    void run(std::promise<bool>& ready)
    {
        m_io = std::make_shared<boost::asio::io_context>();
        m_guard.emplace(m_io->get_executor());
        kvproxy::wireStackPort();
        m_hub = std::make_shared<StandInHub>(*m_io);
        const int fd = m_tun.fd();
        m_hub->writePacket = [fd](const uint8_t* data, size_t size) {
            if (::write(fd, data, size) < 0) {
                // a full device queue drops the packet, as a real link would
            }
        };
        m_manager = std::make_shared<kvproxy::LwipManager>(m_io, 0);
        m_manager->setIntermediary(m_hub);
        try {
            m_manager->initial();
        } catch (...) {
            ready.set_value(false);
            return;
        }
        m_stream.emplace(*m_io, ::dup(fd));
        readNext();
        ready.set_value(true);
        m_io->run();
        m_manager.reset();
        m_hub.reset();
        m_stream.reset();
    }

    void readNext()
    {
        m_stream->async_read_some(boost::asio::buffer(m_packet),
                                  [this](const boost::system::error_code& error, size_t n) {
                                      if (error) {
                                          return;
                                      }
                                      kvproxy::BufferPtr buffer = copyToBuffer(m_packet.data(), n);
                                      m_manager->recvFromTun(buffer);
                                      readNext();
                                  });
    }

    TunDevice m_tun;
    std::thread m_thread;
    bool m_started = false;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guard;
    std::optional<boost::asio::posix::stream_descriptor> m_stream;
    std::shared_ptr<StandInHub> m_hub;
    std::shared_ptr<kvproxy::LwipManager> m_manager;
    std::array<uint8_t, 65536> m_packet{};
    std::atomic<double> m_cpu{0};
};

} // namespace kvtest
