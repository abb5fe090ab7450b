// Two KCP cores joined by an in-memory datagram link on a manual millisecond clock, for tests and
// benchmarks. Each direction may drop, duplicate, delay and reorder datagrams, drawn from a seeded
// generator so a failing run repeats. The link also reads what each core sent: datagrams, data
// segments and their retransmissions.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kcp/KcpSegmentCodec.h"
#include "kcp/ikcp.h"
#include "kcp/prot/kcp.h"

namespace kvtest {

struct KcpImpairment {
    double loss = 0;       // chance that a datagram is dropped
    double duplicate = 0;  // chance that a delivered datagram arrives twice
    uint32_t delayMs = 1;  // one-way delay
    uint32_t jitterMs = 0; // extra delay drawn from 0..jitter, which reorders datagrams
};

class KcpLink {
public:
    enum Side { A = 0, B = 1 };

    struct Counters {
        uint64_t outputCalls = 0;             // every call of the output callback, repeats included
        uint64_t datagrams = 0;               // distinct datagrams (a `dup` repeat counts once)
        uint64_t dataSends = 0;               // PUSH segments in distinct datagrams
        uint64_t retransmissions = 0;         // PUSH segments whose sn this side had sent before
        uint64_t delivered = 0;               // datagrams handed to the other core
        std::map<uint8_t, uint64_t> segments; // segments by command, in distinct datagrams
    };

    KcpLink(uint32_t conv, uint32_t seed, uint32_t startMs = 1000) : m_random(seed), m_now(startMs)
    {
        for (int side = 0; side < 2; ++side) {
            m_ends[side].link = this;
            m_ends[side].side = static_cast<Side>(side);
            m_ends[side].kcp = ikcp_create(conv, &m_ends[side]);
            ikcp_setoutput(m_ends[side].kcp, &KcpLink::onOutput);
        }
    }
    ~KcpLink()
    {
        ikcp_release(m_ends[0].kcp);
        ikcp_release(m_ends[1].kcp);
    }
    KcpLink(const KcpLink&) = delete;
    KcpLink& operator=(const KcpLink&) = delete;

    ikcpcb* kcp(Side side) { return m_ends[side].kcp; }
    const Counters& counters(Side side) const { return m_ends[side].counters; }
    uint32_t now() const { return m_now; }
    // Segments of one command that `side` sent, in distinct datagrams.
    uint64_t segmentsSent(Side side, uint8_t cmd) const
    {
        const auto& segments = m_ends[side].counters.segments;
        const auto it = segments.find(cmd);
        return it == segments.end() ? 0 : it->second;
    }
    // Impairment of datagrams sent by `from`.
    void impair(Side from, const KcpImpairment& impairment) { m_ends[from].impairment = impairment; }
    void impairBoth(const KcpImpairment& impairment) { impair(A, impairment), impair(B, impairment); }

    // The engine's settings for a relay tunnel's conversation.
    void useTunnelSettings(int mtu = 1400)
    {
        for (auto& end : m_ends) {
            ikcp_setmtu(end.kcp, mtu);
            ikcp_nodelay(end.kcp, 1, 3, 1, 1);
        }
    }

    // Runs the clock forward by ms, one millisecond at a time: due datagrams are delivered, then
    // each core gets its update when ikcp_check asks for one. Received messages are collected.
    void advance(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            ++m_now;
            deliverDue();
            for (auto& end : m_ends) {
                if (static_cast<int32_t>(ikcp_check(end.kcp, m_now) - m_now) <= 0) {
                    end.inFlush = true;
                    ikcp_update(end.kcp, m_now);
                    end.inFlush = false;
                    end.lastOutput.clear();
                }
            }
            collect();
        }
    }
    // Advances until `done` holds or `limitMs` has passed; true when it held.
    template <typename Done> bool runUntil(Done done, uint32_t limitMs)
    {
        for (uint32_t t = 0; t < limitMs; ++t) {
            if (done()) {
                return true;
            }
            advance(1);
        }
        return done();
    }

    // Messages received so far by `side`, in order; collecting can be switched off to leave them
    // queued in the core (a reader that stalls).
    std::vector<std::vector<uint8_t>>& received(Side side) { return m_ends[side].received; }
    void setReading(Side side, bool reading) { m_ends[side].reading = reading; }

    // Flush boundaries for counting `dup` repeats when a test flushes by hand.
    void flush(Side side)
    {
        m_ends[side].inFlush = true;
        ikcp_flush(m_ends[side].kcp);
        m_ends[side].inFlush = false;
        m_ends[side].lastOutput.clear();
    }

private:
    struct End {
        KcpLink* link = nullptr;
        Side side = A;
        ikcpcb* kcp = nullptr;
        KcpImpairment impairment;
        Counters counters;
        std::set<uint32_t> sentSn;
        std::vector<uint8_t> lastOutput;
        bool inFlush = false;
        bool reading = true;
        std::vector<std::vector<uint8_t>> received;
    };
    struct InFlight {
        int to;
        std::vector<uint8_t> bytes;
    };

    static int onOutput(const char* buf, int len, ikcpcb*, void* user)
    {
        auto* end = static_cast<End*>(user);
        end->link->send(*end, std::vector<uint8_t>(buf, buf + len));
        return 0;
    }

    void send(End& from, std::vector<uint8_t> bytes)
    {
        Counters& c = from.counters;
        ++c.outputCalls;
        // Within one flush, the same bytes again right away are a `dup` repeat of one datagram.
        const bool repeat = from.inFlush && bytes == from.lastOutput;
        if (!repeat) {
            ++c.datagrams;
            countData(from, bytes);
            from.lastOutput = bytes;
        }
        const KcpImpairment& imp = from.impairment;
        std::uniform_real_distribution<double> chance(0, 1);
        if (chance(m_random) < imp.loss) {
            return;
        }
        const int copies = chance(m_random) < imp.duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            uint32_t delay = imp.delayMs;
            if (imp.jitterMs > 0) {
                delay += std::uniform_int_distribution<uint32_t>(0, imp.jitterMs)(m_random);
            }
            m_inFlight.emplace(std::make_pair(m_now + delay, m_sequence++), InFlight{1 - from.side, bytes});
        }
    }

    static void countData(End& from, std::span<const uint8_t> bytes)
    {
        std::span<const uint8_t> rest = bytes;
        const uint32_t conv = kvproxy::readKcpConv(bytes).value_or(0);
        for (;;) {
            const kvproxy::KcpSegmentView view = kvproxy::readKcpSegment(rest, conv);
            if (view.status != kvproxy::KcpSegmentStatus::Ok) {
                break;
            }
            ++from.counters.segments[view.header.cmd];
            if (view.header.cmd == kvproxy::kcpwire::kCmdPush) {
                ++from.counters.dataSends;
                if (!from.sentSn.insert(view.header.sn).second) {
                    ++from.counters.retransmissions;
                }
            }
            rest = view.rest;
        }
    }

    void deliverDue()
    {
        while (!m_inFlight.empty() && static_cast<int32_t>(m_inFlight.begin()->first.first - m_now) <= 0) {
            InFlight item = std::move(m_inFlight.begin()->second);
            m_inFlight.erase(m_inFlight.begin());
            End& to = m_ends[item.to];
            ++m_ends[1 - item.to].counters.delivered;
            ikcp_input(to.kcp, reinterpret_cast<const char*>(item.bytes.data()), static_cast<long>(item.bytes.size()));
        }
    }

    void collect()
    {
        for (auto& end : m_ends) {
            if (!end.reading) {
                continue;
            }
            for (int size = ikcp_peeksize(end.kcp); size >= 0; size = ikcp_peeksize(end.kcp)) {
                std::vector<uint8_t> message(static_cast<size_t>(size));
                const int n = ikcp_recv(end.kcp, reinterpret_cast<char*>(message.data()), size);
                if (n < 0) {
                    break;
                }
                end.received.push_back(std::move(message));
            }
        }
    }

    std::mt19937 m_random;
    uint32_t m_now;
    uint64_t m_sequence = 0;
    End m_ends[2];
    // Ordered by delivery time (wrapping clock: tests run for far less than 2^31 ms), then by send
    // order, so equal delays keep their order and jitter reorders.
    struct Due {
        bool operator()(const std::pair<uint32_t, uint64_t>& x, const std::pair<uint32_t, uint64_t>& y) const
        {
            const int32_t d = static_cast<int32_t>(x.first - y.first);
            return d != 0 ? d < 0 : x.second < y.second;
        }
    };
    std::multimap<std::pair<uint32_t, uint64_t>, InFlight, Due> m_inFlight;
};

} // namespace kvtest
