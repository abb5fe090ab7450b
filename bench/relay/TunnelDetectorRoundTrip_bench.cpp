// The round trip a tunnel detection point measures through a relay session on loopback. The test
// relay (tests/relay) answers the point's ICMP echoes itself, so each figure is what the engine's
// tunnel path and the relay add to a round trip, one echo an iteration. The detector's behaviour is
// TunnelDetectorsRelay_test's; how long its round trips take is measured here, where a busy machine
// makes a slow figure instead of a failed test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "helper/session/SessionPeers.h"
#include "ping/detector/ProbeFlow.h"
#include "ping/detector/TunnelPingDetector.h"
#include "session/RelayTunnels.h"
#include "support/RunUntil.h"

namespace {

void TunnelDetectorRoundTrip(benchmark::State& state)
{
    kvtest::configureClient();
    kvtest::TestRelay relay(kvtest::relayOptions());
    kvproxy::installControlSettings(kvtest::relaySettings(relay, std::make_shared<kvproxy::RelayTunnels>()));
    auto io = std::make_shared<boost::asio::io_context>();
    kvtest::ReportRecorder recorder;
    auto session = std::make_shared<kvproxy::ControlSession>(&recorder, io, 2, 0);
    session->start("127.0.0.1", {});
    if (!kvtest::runUntil(*io, [&] { return session->state() == kvproxy::ControlSession::kOnline; })) {
        state.SkipWithError("the session did not log in to the test relay");
        return;
    }
    const auto target = kvproxy::probeTarget("198.51.100.7", "tunnel");
    auto point = std::make_shared<kvproxy::TunnelDetectionPoint>(target);
    point->init(io, 100, "", 0, "");
    kvproxy::EndPointAdapter remote(*target);
    remote.setGameId(2);
    kvproxy::EndPointAdapter local = kvproxy::probeSource(remote);
    auto flow = kvproxy::openProbeFlow(io, point, session->createIcmpSession(remote, local), target->divertType());
    if (!flow) {
        state.SkipWithError("no ICMP tunnel for the detection point");
        return;
    }
    point->uploadUdp(nullptr, target);
    uint32_t longest = 0;
    for (auto _ : state) {
        const size_t before = point->accounting().delays().size();
        if (!kvtest::runUntil(*io, [&] { return point->accounting().delays().size() > before; })) {
            state.SkipWithError("no echo came back");
            break;
        }
        const uint32_t delay = point->accounting().delays().back();
        longest = std::max(longest, delay);
        state.SetIterationTime(static_cast<double>(delay) / 1000);
    }
    state.counters["longest_ms"] = longest;
    state.counters["lost"] = point->accounting().summary().lost;
    point->stop();
    flow->release();
    std::weak_ptr<kvproxy::ControlSession> weak = session;
    session->stop();
    session.reset();
    kvtest::runUntil(*io, [&] { return weak.expired(); });
    kvproxy::installControlSettings(kvproxy::ControlSettings());
}
BENCHMARK(TunnelDetectorRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
