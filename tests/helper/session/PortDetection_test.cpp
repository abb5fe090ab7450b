// Control and data port detection against the test relay's probe servers: the probes run on their
// own thread, every result is handled on the engine thread (the test's), the control ports keep
// the order of their answers, failed data ports are dropped, a pass ends only once its completion
// was handled, and a stopped probe delivers nothing.
#include <thread>

#include <gtest/gtest.h>

#include "session/ControlPorts.h"
#include "session/DataPortLists.h"
#include "session/PortProbe.h"
#include "support/LoginDriver.h"
#include "support/TestRelay.h"

namespace kvtest {
namespace {

using kvproxy::ControlPorts;
using kvproxy::DataPortLists;
using kvproxy::PortProbe;
using kvproxy::ProbeResult;

// Runs one probe pass with the test's thread as the engine thread. The probe posts its results to
// io, so nothing is handled until a test runs io. Keep io declared before probe: the probe is
// constructed from it, and members are destroyed in reverse order.
struct Probe {
    boost::asio::io_context io;
    std::shared_ptr<PortProbe> probe = std::make_shared<PortProbe>(io, proxyPing::ProbeSettings{});
    std::vector<std::string> texts;
    bool finished = false;
    // Latched: one delivery on a wrong thread keeps it true, so a single check after the pass
    // covers every callback.
    bool offThread = false;

    // Starts a pass, pumps io until the completion is handled, then stops the probe. The request
    // must name at least one port: an empty one brings no completion, so the wait could only time
    // out. Each text is stored before apply sees its result, so texts[i] belongs to the i-th call
    // of apply.
    template <typename Apply> void run(const std::string& request, Apply apply)
    {
        // Taken here because this same thread runs io in runUntil below.
        const auto engine = std::this_thread::get_id();
        probe->start(request, [this, engine, apply](const ProbeResult& result, const std::string& text) {
            offThread = offThread || std::this_thread::get_id() != engine;
            texts.push_back(text);
            // Set before apply, but within the same handler, so the wait below cannot end until
            // apply has also seen the completion.
            finished = finished || result.kind == ProbeResult::Completion;
            apply(result);
        });
        // EXPECT rather than ASSERT, so that a timed-out wait still reaches stop() below.
        EXPECT_TRUE(runUntil(io, [&] { return finished; }));
        EXPECT_TRUE(probe->isFinish());
        EXPECT_FALSE(offThread);
        probe->stop();
    }
};

TEST(PortDetection, ControlPortsKeepTheOrderOfTheirAnswers)
{
    TestRelay relay;
    // Nothing listens on this port, so it supplies the one Unreachable among the four expected
    // actions. It stands first in the request to show that the resulting order comes from the
    // answers, not from the request.
    const uint16_t closed = closedLoopbackPort();
    Probe probe;
    ControlPorts ports;
    std::vector<ControlPorts::Action> actions;
    std::vector<uint16_t> connectTo;
    const std::string request = proxyPing::PingManager::makeConnectivityConfig(
        "127.0.0.1", {closed, relay.controlPorts[0], relay.controlPorts[1]}, "tcp", false);
    // Only the first successful answer asks for a connect; the second merely extends the list.
    // connectTo therefore has to end up with exactly one port.
    probe.run(request, [&](const ProbeResult& result) {
        actions.push_back(ports.onResult(result));
        if (actions.back() == ControlPorts::Action::Connect) {
            connectTo.push_back(result.port);
        }
    });
    ASSERT_EQ(connectTo.size(), 1u);
    EXPECT_EQ(ports.ports().size(), 2u);
    // Either relay port may answer first, so the head of the list is compared with the port that
    // triggered Connect, not with a fixed relay port.
    EXPECT_EQ(ports.ports()[0], connectTo[0]);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), ControlPorts::Action::Unreachable), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), ControlPorts::Action::Append), 1);
    EXPECT_EQ(actions.back(), ControlPorts::Action::Finished);
    // A lower bound, because a probe that waits too long for its answer sends its request again
    // and raises the count.
    EXPECT_GE(relay.counter("tcp_probes"), 2);
}

TEST(PortDetection, NoControlPortAnsweringMeansTls)
{
    TestRelay relay({.controlPorts = 1, .switches = {"dead_control_probe=1"}});
    Probe probe;
    ControlPorts ports;
    std::vector<ControlPorts::Action> actions;
    const std::string request = proxyPing::PingManager::makeConnectivityConfig(
        "127.0.0.1", {closedLoopbackPort(), relay.controlPorts[0]}, "tcp", false);
    probe.run(request, [&](const ProbeResult& result) { actions.push_back(ports.onResult(result)); });
    // Both failures give the same action, so the exact sequence holds whichever port fails first.
    // The completion becomes AllUnreachable instead of Finished because no port was added during
    // the pass.
    EXPECT_EQ(actions,
              (std::vector<ControlPorts::Action>{ControlPorts::Action::Unreachable, ControlPorts::Action::Unreachable,
                                                 ControlPorts::Action::AllUnreachable}));
    EXPECT_NE(probe.texts[0].find("\"isSuccess\":false"), std::string::npos);
}

// A port whose probe server answers later than the probe waits: the probe sends its request again
// on the same connection, and the answer to that resend (which completes the receive still
// pending from the first request) counts. The relay answers only the second probe of each
// connection, on the control port and on the data ports alike.
TEST(PortDetection, APortAnsweringOnlyTheResendIsReachable)
{
    TestRelay relay({.controlPorts = 1, .switches = {"unanswered_tcp_probes=1"}});
    Probe probe;
    ControlPorts ports;
    std::vector<ControlPorts::Action> actions;
    // ControlPorts does not know which kind of port it is given, so the data port goes through the
    // same request and is listed like a control port: Connect for the first answer, Append for the
    // second.
    const std::string request = proxyPing::PingManager::makeConnectivityConfig(
        "127.0.0.1", {relay.controlPorts[0], relay.tcpDataPorts[0]}, "tcp", false);
    probe.run(request, [&](const ProbeResult& result) { actions.push_back(ports.onResult(result)); });
    EXPECT_EQ(actions, (std::vector<ControlPorts::Action>{ControlPorts::Action::Connect, ControlPorts::Action::Append,
                                                          ControlPorts::Action::Finished}));
    ASSERT_EQ(probe.texts.size(), 3u);
    // Only the first two texts are port results; the third is the completion, which has no
    // isSuccess.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(probe.texts[i].find("\"isSuccess\":true"), std::string::npos) << probe.texts[i];
    }
    // Two connections with one held request and one answered request each: 2 held and 2 answered.
    // A larger number would mean that a port needed more than one resend.
    EXPECT_EQ(relay.counter("tcp_probes_held"), 2);
    EXPECT_EQ(relay.counter("tcp_probes"), 2);
}

TEST(PortDetection, DataPortsThatDoNotAnswerAreDropped)
{
    TestRelay relay({.tcpDataPorts = 2, .udpDataPorts = 3});
    // The relay picks its ports when it starts, so the dead ones are named by command afterwards.
    // TCP port 1 and UDP ports 0 and 2 go silent, which leaves one live port of each protocol.
    relay.command("set dead_tcp_ports " + std::to_string(relay.tcpDataPorts[1]));
    relay.command("set dead_udp_ports " + std::to_string(relay.udpDataPorts[0]) + "," +
                  std::to_string(relay.udpDataPorts[2]));
    // The lists as a login announces them.
    boost::asio::io_context io;
    auto driver = std::make_shared<LoginDriver>(io, LoginDriver::Options{});
    driver->start({boost::asio::ip::address_v4::loopback(), relay.controlPorts[0]});
    ASSERT_TRUE(runUntil(io, [&] { return driver->saw("auth_success"); }));
    DataPortLists lists;
    // Seeds each list with a single port; the announced lists that follow replace these entries.
    lists.setDataPorts(driver->dataTcp, driver->dataUdp);
    lists.setDataPortList(DataPortLists::Tcp, driver->tcpPorts.data(), driver->tcpPorts.size());
    lists.setDataPortList(DataPortLists::Udp, driver->udpPorts.data(), driver->udpPorts.size());
    driver->stop();

    Probe probe;
    // The request text is complete before the pass begins, so removing ports in the callback does
    // not change what is being probed.
    probe.run(lists.buildProbeRequest("127.0.0.1"), [&](const ProbeResult& result) {
        // Only failures change the lists. A port that answered stays, and the completion needs no
        // action here, so both fall to the default.
        switch (DataPortLists::classify(result)) {
        case DataPortLists::Action::RemoveTcp:
            lists.removeTcp(result.port);
            break;
        case DataPortLists::Action::RemoveUdp:
            lists.removeUdp(result.port);
            break;
        default:
            break;
        }
    });
    EXPECT_EQ(lists.tcp(), (std::vector<uint16_t>{relay.tcpDataPorts[0]}));
    EXPECT_EQ(lists.udp(), (std::vector<uint16_t>{relay.udpDataPorts[1]}));
    EXPECT_TRUE(lists.hasDataPorts());
    // At least one ignored request for each of the two dead UDP ports; resends may add more.
    EXPECT_GE(relay.counter("udp_probes_ignored"), 2);
}

TEST(PortDetection, AStoppedProbeDeliversNothingMore)
{
    TestRelay relay;
    Probe probe;
    size_t delivered = 0;
    probe.probe->start(
        proxyPing::PingManager::makeConnectivityConfig("127.0.0.1", {relay.controlPorts[0]}, "tcp", false),
        [&](const ProbeResult&, const std::string&) { ++delivered; });
    // Let the answer reach the engine's queue, then stop before the queue is run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // io has not run since start(), so any result so far is still queued. stop() has to void those
    // queued deliveries as well as end the probing.
    probe.probe->stop();
    // The condition is never true, so this runs io for the whole 100 ms and gives a stray delivery
    // time to show up; the return value says nothing here.
    runUntil(
        probe.io, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(delivered, 0u);
}

TEST(PortDetection, APassIsUnfinishedUntilItsCompletionReachedTheEngine)
{
    // The session's tick reads isFinish() to restart a pass that ended without a completion: a
    // completion still queued for the engine thread must not count as ended.
    TestRelay relay;
    Probe probe;
    bool completed = false;
    probe.probe->start(
        proxyPing::PingManager::makeConnectivityConfig("127.0.0.1", {relay.controlPorts[0]}, "tcp", false),
        [&](const ProbeResult& result, const std::string&) {
            completed = completed || result.kind == ProbeResult::Completion;
        });
    // Sleeping blocks the engine thread: the probe can finish its work meanwhile, but its
    // completion stays queued in io.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(probe.probe->isFinish());
    EXPECT_TRUE(runUntil(probe.io, [&] { return completed; }));
    EXPECT_TRUE(probe.probe->isFinish());
    probe.probe->stop();
}

TEST(PortDetection, EmptyDataPortListsStillSendBothEntries)
{
    const DataPortLists lists;
    // Compared as exact text: both protocols keep their entry, with an empty ports array, instead
    // of being left out.
    EXPECT_EQ(lists.buildProbeRequest("10.0.0.1"),
              "{\"type\":\"connectivity\",\"destAddress\":[{\"ip\":\"10.0.0.1\",\"protocol\":\"tcp\",\"ports\":[]},"
              "{\"ip\":\"10.0.0.1\",\"protocol\":\"udp\",\"ports\":[]}]}");
    // Such a request makes no probe: finished at once, and no completion ever comes.
    Probe probe;
    bool called = false;
    // Started directly, since Probe::run would wait for a completion that this request does not
    // produce.
    probe.probe->start(lists.buildProbeRequest("127.0.0.1"),
                       [&](const ProbeResult&, const std::string&) { called = true; });
    runUntil(
        probe.io, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(probe.probe->isFinish());
    EXPECT_FALSE(called);
    probe.probe->stop();
}

TEST(ControlPorts, RoundRobinFromTheFirstAnswer)
{
    ControlPorts ports;
    ProbeResult answer;
    answer.kind = ProbeResult::Probe;
    answer.hasIp = true;
    answer.isSuccess = true;
    answer.port = 2080;
    // The calls to next() below give 2080, 2080, 7025, 2080: a port appended after the first
    // connect waits its turn, and the first answer is tried once more before it.
    EXPECT_EQ(ports.onResult(answer), ControlPorts::Action::Connect);
    EXPECT_EQ(ports.next(), 2080); // the first connect
    answer.port = 7025;
    EXPECT_EQ(ports.onResult(answer), ControlPorts::Action::Append);
    EXPECT_EQ(ports.next(), 2080); // the first reconnect
    EXPECT_EQ(ports.next(), 7025);
    EXPECT_EQ(ports.next(), 2080);
    // A new pass finds one port while the index stands beyond it: the first entry again.
    ports.clear();
    answer.port = 9999;
    ports.onResult(answer);
    // With a single entry the rotation keeps returning it.
    EXPECT_EQ(ports.next(), 9999);
    EXPECT_EQ(ports.next(), 9999);
    ports.clear();
    // Port 0 stands for an empty list, so a caller must check for it before connecting.
    EXPECT_EQ(ports.next(), 0);
}

TEST(DataPortLists, IntakeAndRemoval)
{
    DataPortLists lists;
    // A port of 0 is stored like any other, so the TCP list holds one entry here, not none.
    lists.setDataPorts(0, 4001);
    EXPECT_EQ(lists.tcp(), (std::vector<uint16_t>{0}));
    const uint16_t repeated[] = {3001, 3002, 3001};
    // The list replaces the earlier {0} and keeps the first occurrence of a repeated port: 3001,
    // 3002, 3001 becomes 3001, 3002.
    EXPECT_TRUE(lists.setDataPortList(DataPortLists::Tcp, repeated, 3));
    EXPECT_EQ(lists.tcp(), (std::vector<uint16_t>{3001, 3002}));
    // 7 is neither Tcp nor Udp, so the call is refused and the lists stay as they were.
    EXPECT_FALSE(lists.setDataPortList(7, repeated, 3));
    lists.removeTcp(3001);
    // Removing a port that is not listed changes nothing.
    lists.removeTcp(9);
    EXPECT_EQ(lists.tcp(), (std::vector<uint16_t>{3002}));
    EXPECT_TRUE(lists.hasDataPorts());
    lists.removeUdp(4001);
    // False although TCP port 3002 is still listed: an empty UDP list is enough.
    EXPECT_FALSE(lists.hasDataPorts());
}

TEST(ProbeResult, ReadsResultsAndCompletions)
{
    // Each row gives a text, the parsed fields and the action that follows. The presence of
    // isFinish makes a completion, whether its value is true or false. A wrong type for isSuccess,
    // or a port above 65535 such as 70000, makes the whole result Invalid, and hasIp then stays
    // false even though the text has an ip.
    struct Case {
        const char* text;
        ProbeResult::Kind kind;
        bool hasIp;
        bool hasProtocol;
        DataPortLists::Action data;
    } cases[] = {
        {"{\"isFinish\":true}", ProbeResult::Completion, false, false, DataPortLists::Action::Finished},
        {"{\"isFinish\":false}", ProbeResult::Completion, false, false, DataPortLists::Action::Finished},
        {"{\"ip\":\"1.2.3.4\",\"port\":80,\"protocol\":\"udp\",\"isSuccess\":false}", ProbeResult::Probe, true, true,
         DataPortLists::Action::RemoveUdp},
        {"{\"port\":80,\"protocol\":\"icmp\",\"isSuccess\":false}", ProbeResult::Probe, false, true,
         DataPortLists::Action::UnknownProtocol},
        {"{\"port\":80,\"protocol\":\"tcp\",\"isSuccess\":true}", ProbeResult::Probe, false, true,
         DataPortLists::Action::Answered},
        {"{\"ip\":\"1.2.3.4\",\"port\":80,\"isSuccess\":\"no\"}", ProbeResult::Invalid, false, false,
         DataPortLists::Action::Invalid},
        {"{\"ip\":\"1.2.3.4\",\"port\":70000,\"isSuccess\":true}", ProbeResult::Invalid, false, false,
         DataPortLists::Action::Invalid},
        {"[1,2]", ProbeResult::Invalid, false, false, DataPortLists::Action::Invalid},
        {"not json", ProbeResult::Invalid, false, false, DataPortLists::Action::Invalid},
    };
    for (const Case& c : cases) {
        const ProbeResult result = kvproxy::parseProbeResult(c.text);
        EXPECT_EQ(result.kind, c.kind) << c.text;
        EXPECT_EQ(result.hasIp, c.hasIp) << c.text;
        EXPECT_EQ(result.hasProtocol, c.hasProtocol) << c.text;
        // classify() is called for every kind, Invalid included, so callers need not check the
        // kind first.
        EXPECT_EQ(DataPortLists::classify(result), c.data) << c.text;
    }
}

} // namespace
} // namespace kvtest
