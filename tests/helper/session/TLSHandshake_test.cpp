// The TLS control channel socket against the test relay's TLS port: the relay's certificate is
// checked against the test CA and the announced name, a failed handshake drops that name from the
// configured set while others remain, and failures (but not cancellations) are reported as
// "REPORT_USE_TLS_FAILED" events.
#include "session/TLSHandshake.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "support/LoginDriver.h"
#include "support/TestCa.h"
#include "support/TestRelay.h"

namespace kvtest {
namespace {

using kvproxy::Handshake;
using kvproxy::TLSHandshake;

struct Folder {
    std::string path;
    Folder()
    {
        char pattern[] = "/tmp/kvtls.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

struct Event {
    uint32_t code;
    std::string name;
    nlohmann::json message;
};

class TlsChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new Folder;
        std::filesystem::create_directories(s_folder->path + "/relay");
        std::filesystem::create_directories(s_folder->path + "/other");
        s_relayCa = new TestCa(s_folder->path + "/relay", {"DNS:relay.test", "IP:127.0.0.1"});
        s_otherCa = new TestCa(s_folder->path + "/other", {"DNS:relay.test"});
    }
    static void TearDownTestSuite()
    {
        delete s_relayCa;
        delete s_otherCa;
        delete s_folder;
    }

    void SetUp() override
    {
        TestRelayOptions options;
        options.tls = true;
        options.certFile = s_relayCa->certFile;
        options.keyFile = s_relayCa->keyFile;
        relay = std::make_unique<TestRelay>(options);
    }

    std::shared_ptr<kvproxy::TlsClientSettings> settings(const TestCa& trust)
    {
        auto s = std::make_shared<kvproxy::TlsClientSettings>();
        s->context = kvproxy::makeTlsClientContext({trust.caFile, ""});
        s->serverNames = &names;
        s->defaultServerName = "default.test";
        s->reportEvent = [this](uint32_t code, const std::string& name, const std::string& message) {
            events.push_back({code, name, nlohmann::json::parse(message)});
        };
        return s;
    }

    // Connects a new socket; the handler's error, or "" on success.
    std::string connect(const std::shared_ptr<kvproxy::TlsClientSettings>& s, uint16_t port)
    {
        auto socket = std::make_shared<TLSHandshake>(io, s);
        socket->open(boost::asio::ip::tcp::v4());
        bool done = false;
        std::string error;
        socket->asyncConnect(Handshake::Endpoint(boost::asio::ip::address_v4::loopback(), port),
                             [&](const boost::system::error_code& ec) {
                                 done = true;
                                 error = ec ? ec.message() : "";
                             });
        EXPECT_TRUE(runUntil(io, [&] { return done; }));
        socket->close();
        return error;
    }

    static inline Folder* s_folder = nullptr;
    static inline TestCa* s_relayCa = nullptr;
    static inline TestCa* s_otherCa = nullptr;
    boost::asio::io_context io;
    std::unique_ptr<TestRelay> relay;
    std::set<std::string> names;
    std::vector<Event> events;
};

TEST_F(TlsChannel, TrustedRelayWithTheRightNameConnects)
{
    names = {"relay.test"};
    EXPECT_EQ(connect(settings(*s_relayCa), relay->tlsPort), "");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(relay->counter("tls_connections"), 1);
}

TEST_F(TlsChannel, CertificateFromAnotherAuthorityIsRefused)
{
    names = {"relay.test"};
    LogCapture log;
    EXPECT_NE(connect(settings(*s_otherCa), relay->tlsPort), "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0u);
    EXPECT_EQ(events[0].name, "REPORT_USE_TLS_FAILED");
    EXPECT_EQ(events[0].message["TQErrorCode"], TLSHandshake::kHandshakeFailed);
    EXPECT_EQ(events[0].message["SNI"], "relay.test");
    EXPECT_TRUE(log.contains("clean server name:relay.test"));
    // The last name stays.
    EXPECT_EQ(names, (std::set<std::string>{"relay.test"}));
}

TEST_F(TlsChannel, ANameTheCertificateDoesNotCarryIsDroppedAndTheNextTried)
{
    names = {"a.other", "relay.test"};
    const auto s = settings(*s_relayCa);
    EXPECT_NE(connect(s, relay->tlsPort), "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message["SNI"], "a.other");
    EXPECT_EQ(names, (std::set<std::string>{"relay.test"}));
    EXPECT_EQ(connect(s, relay->tlsPort), "");
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(TlsChannel, WithoutConfiguredNamesTheDefaultNameIsAnnounced)
{
    EXPECT_NE(connect(settings(*s_relayCa), relay->tlsPort), "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message["SNI"], "default.test");
    EXPECT_TRUE(names.empty());
}

TEST_F(TlsChannel, RefusedConnectIsReportedWithoutAName)
{
    names = {"relay.test"};
    const uint16_t closed = closedLoopbackPort();
    EXPECT_NE(connect(settings(*s_relayCa), closed), "");
    ASSERT_EQ(events.size(), 1u);
    const nlohmann::json& message = events[0].message;
    EXPECT_EQ(message["TQErrorCode"], TLSHandshake::kConnectFailed);
    EXPECT_EQ(message["errorCode"], ECONNREFUSED);
    EXPECT_FALSE(message.contains("SNI"));
    EXPECT_EQ(names, (std::set<std::string>{"relay.test"}));
}

TEST_F(TlsChannel, AHandshakeEndedByCloseIsNoFailure)
{
    names = {"a.other", "relay.test"};
    // A peer that accepts and never speaks TLS: the handshake waits until the socket is closed.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
    boost::asio::ip::tcp::socket accepted(io);
    silent.async_accept(accepted, [](const boost::system::error_code&) {});
    auto socket = std::make_shared<TLSHandshake>(io, settings(*s_relayCa));
    socket->open(boost::asio::ip::tcp::v4());
    bool done = false;
    boost::system::error_code result;
    socket->asyncConnect(silent.local_endpoint(), [&](const boost::system::error_code& ec) {
        done = true;
        result = ec;
    });
    ASSERT_TRUE(runUntil(io, [&] { return accepted.is_open(); }));
    runUntil(
        io, [] { return false; }, std::chrono::milliseconds(50));
    socket->close();
    ASSERT_TRUE(runUntil(io, [&] { return done; }));
    EXPECT_EQ(result, boost::asio::error::operation_aborted);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(names.size(), 2u);
}

struct RefusedNameCase {
    const char* name;
    std::set<std::string> names; // the configured set, as the socket is handed it
    std::string defaultName;
    const char* fault; // the refusal's reason
};

class TlsChannelUnusableName : public TlsChannel, public ::testing::WithParamInterface<RefusedNameCase> {};

// The relay's certificate is trusted but names relay.test and 127.0.0.1 only. An empty name (or one
// that reads as empty up to its NUL), an address the library cannot check, or a name the library
// reads as a whole domain would let that relay in: the socket refuses to start the handshake with
// it, whatever its readers let through.
TEST_P(TlsChannelUnusableName, NeverSwitchesTheCertificateNameCheckOff)
{
    const RefusedNameCase& c = GetParam();
    names = c.names;
    auto s = settings(*s_relayCa);
    s->defaultServerName = c.defaultName;
    LogCapture log;
    EXPECT_EQ(connect(s, relay->tlsPort), "Invalid argument");
    EXPECT_TRUE(log.contains(std::string("TLS server name refused before the handshake, it ") + c.fault)) << log.text();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message["TQErrorCode"], TLSHandshake::kHandshakeFailed);
    EXPECT_EQ(names, c.names); // the only name stays
}

INSTANTIATE_TEST_SUITE_P(
    Names, TlsChannelUnusableName,
    ::testing::Values(
        RefusedNameCase{"EmptyConfiguredName", {""}, "default.test", "is blank"},
        RefusedNameCase{"EmptyDefaultName", {}, "", "is blank"},
        RefusedNameCase{"NulBeforeAName", {std::string("\0a.other", 8)}, "default.test", "holds a NUL byte"},
        RefusedNameCase{"ControlByte", {"relay\x01.test"}, "default.test", "holds a control byte"},
        RefusedNameCase{"LeadingDot", {".test"}, "default.test", "starts with a dot"},
        RefusedNameCase{
            "ScopedIpv6Literal", {"fe80::1%1"}, "default.test", "is an address the TLS library does not take"},
        RefusedNameCase{"LongerThanAnyHostName", {std::string(300, 'a')}, "default.test", "is longer than 253 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address literal is checked against the certificate's addresses.
TEST_F(TlsChannel, AnAddressLiteralIsCheckedAgainstTheCertificatesAddresses)
{
    names = {"127.0.0.2"};
    EXPECT_NE(connect(settings(*s_relayCa), relay->tlsPort), "");
    names = {"127.0.0.1"};
    EXPECT_EQ(connect(settings(*s_relayCa), relay->tlsPort), "");
}

// An unusable name beside a good one is dropped after its refused attempt; the next socket uses
// the good one.
TEST_F(TlsChannel, AnUnusableNameIsDroppedAndTheNextTried)
{
    names = {"", "relay.test"};
    const auto s = settings(*s_relayCa);
    EXPECT_NE(connect(s, relay->tlsPort), "");
    EXPECT_EQ(names, (std::set<std::string>{"relay.test"}));
    EXPECT_EQ(connect(s, relay->tlsPort), "");
}

TEST(TlsFailureEvent, CompactJsonInItsOrderWithUnsignedCodes)
{
    const boost::system::error_code big(static_cast<int>(0x80000001u), boost::system::generic_category());
    const std::string text = TLSHandshake::buildFailureEvent(big, 302017, "relay.test");
    EXPECT_EQ(text.find(' ', text.find("\"TQErrorCode\"")), std::string::npos);
    EXPECT_NE(text.find("{\"eventName\":\"REPORT_USE_TLS_FAILED\",\"errorCode\":2147483649,\"errorMessage\":"),
              std::string::npos);
    EXPECT_NE(text.find(",\"TQErrorCode\":302017,\"SNI\":\"relay.test\"}"), std::string::npos);
    const std::string withoutName = TLSHandshake::buildFailureEvent(boost::asio::error::connection_refused, 302016, "");
    EXPECT_EQ(withoutName.find("SNI"), std::string::npos);
}

} // namespace
} // namespace kvtest
