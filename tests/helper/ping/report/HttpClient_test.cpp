// The report client against a local HTTPS endpoint of the test's own CA (tests/relay/report_server.py):
// the document, its headers and its path arrive; a server that cannot prove the URL's host never
// sees the credential; a URL that is not https reaches no server at all; an answer other than 200
// reaches no callback.
#include "ping/report/HttpClient.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "support/BackgroundProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/TestPaths.h"

namespace kvproxy {
namespace {

// Tests the report client in two layers: a table of URL texts goes through the static parser
// alone, and a fixture makes whole posts against a Python server run as a child process or against
// a plain listener. The server appends what it receives to a record file, so a test learns from
// that file what crossed the wire and from the callback's result what the client made of it. The
// order matters: the server must have printed its port before the post, and the record is read
// only after the post has driven the event loop to its end.
struct UrlCase {
    const char* name;
    std::string url;
    bool valid;
    bool https;
    std::string host, port, path, query;
};

class ReportUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ReportUrl, SchemeHostPortAndPath)
{
    const UrlCase& c = GetParam();
    const auto info = HttpClient::parseUrl(c.url);
    ASSERT_EQ(info.has_value(), c.valid);
    // The parts are compared only for a URL that parsed; refused rows leave them blank as filler.
    if (info) {
        EXPECT_EQ(info->https, c.https);
        EXPECT_EQ(info->host, c.host);
        EXPECT_EQ(info->port, c.port);
        EXPECT_EQ(info->path, c.path);
        EXPECT_EQ(info->query, c.query);
    }
}

// Without a port in the URL the scheme decides: 443 for https, 80 for a URL with no scheme. An
// IPv6 host loses its brackets, so "[::1]:81" gives host "::1" and port "81". A URL without a path
// is refused, and so is port 99999, which is above 65535.
INSTANTIATE_TEST_SUITE_P(
    Urls, ReportUrl,
    ::testing::Values(UrlCase{"https_with_query", "https://report.test/a/b?x=1", true, true, "report.test", "443",
                              "/a/b", "x=1"},
                      UrlCase{"no_scheme_is_http", "report.test/r", true, false, "report.test", "80", "/r", ""},
                      UrlCase{"explicit_port", "https://127.0.0.1:8443/r", true, true, "127.0.0.1", "8443", "/r", ""},
                      UrlCase{"ipv6_literal", "http://[::1]:81/r", true, false, "::1", "81", "/r", ""},
                      UrlCase{"no_path", "https://report.test", false, false, "", "", "", ""},
                      UrlCase{"other_scheme", "ftp://report.test/r", false, false, "", "", "", ""},
                      UrlCase{"bad_port", "https://report.test:99999/r", false, false, "", "", "", ""},
                      UrlCase{"empty", "", false, false, "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The status is part of the record and log names, so servers with different statuses can share one
// directory; two with the same status would share their files.
class ReportServer {
public:
    ReportServer(const kvtest::TempDir& dir, const kvtest::TestCa& ca, int status = 200)
        : record(dir.file("record-" + std::to_string(status)))
    {
        const std::string log = dir.file("server-" + std::to_string(status) + ".log");
        process = std::make_unique<kvtest::BackgroundProcess>(
            std::vector<std::string>{
                "/usr/bin/python3", std::string(kvtest::testSourceDir()) + "/relay/report_server.py", "--cert",
                ca.certFile, "--key", ca.keyFile, "--record", record, "--status", std::to_string(status)},
            log);
        std::string line;
        // The newline is awaited too, so a half-written line is not read. For a log of READY
        // {"port":5} the newline is at 16 and the text starts at 6, which leaves the 10 characters
        // of the JSON.
        kvtest::eventually([&] {
            const std::string text = kvtest::readText(log);
            const size_t at = text.find("READY ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                line = text.substr(at + 6, text.find('\n', at) - at - 6);
                return true;
            }
            // A server that has already exited ends the wait at once, as no READY line can follow.
            return !process->running();
        });
        port = nlohmann::json::parse(line, nullptr, false).value("port", 0);
    }
    // Gives one JSON value per recorded line, in the order of the file. A line that is not JSON
    // throws, so a damaged record fails the test instead of lowering the count.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> list;
        std::stringstream lines(kvtest::readText(record));
        for (std::string l; std::getline(lines, l);) {
            list.push_back(nlohmann::json::parse(l));
        }
        return list;
    }

    std::string record;
    int port = 0;
    std::unique_ptr<kvtest::BackgroundProcess> process;
};

class HttpClientTest : public ::testing::Test {
protected:
    // Makes one post with a client of its own and returns what the callback stored. An empty
    // result means that the callback did not run, which is how a test can check for silence.
    std::optional<HttpClient::Result> post(const std::string& url, TlsTrust trust)
    {
        std::optional<HttpClient::Result> result;
        auto client = std::make_shared<HttpClient>(io, std::move(trust));
        client->post(url, R"({"report":1})", "token-1", [&](const HttpClient::Result& r) { result = r; });
        // From here only the work that post() started can keep the client alive, as it would be
        // for a caller that does not hold on to it.
        client.reset();
        // A context that ran out of work stays stopped, so without this the second post of a test
        // would return with nothing done.
        io.restart();
        io.run_for(std::chrono::seconds(10)); // the client's chain ends: run returns when it is done
        return result;
    }

    kvtest::TempDir dir;
    // Built from dir.path(), so it must stay declared after dir.
    kvtest::TestCa ca{dir.path(), {"DNS:report.test", "IP:127.0.0.1"}};
    boost::asio::io_context io;
};

TEST_F(HttpClientTest, TheDocumentReachesTheVerifiedHostWithItsCredential)
{
    ReportServer server(dir, ca);
    ASSERT_NE(server.port, 0);
    const auto result =
        post("https://127.0.0.1:" + std::to_string(server.port) + "/delay/report?ignored=1", TlsTrust{ca.caFile, ""});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, 0) << result->msg;
    EXPECT_EQ(result->msg, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The recorded path ends before the query that the URL carried.
    EXPECT_EQ(requests[0]["path"], "/delay/report");
    EXPECT_EQ(requests[0]["body"], R"({"report":1})");
    EXPECT_EQ(requests[0]["headers"]["Login-Credential"], "token-1");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
}

TEST_F(HttpClientTest, AServerThatIsNotTheHostNeverSeesTheCredential)
{
    ReportServer server(dir, ca);
    ASSERT_NE(server.port, 0);
    // The certificate names report.test and 127.0.0.1, not localhost; and the system's CAs do not
    // know the test CA at all.
    for (const auto& [url, trust] :
         {std::make_pair("https://localhost:" + std::to_string(server.port) + "/r", TlsTrust{ca.caFile, ""}),
          std::make_pair("https://127.0.0.1:" + std::to_string(server.port) + "/r", TlsTrust{})}) {
        const auto result = post(url, trust);
        ASSERT_TRUE(result) << url;
        EXPECT_EQ(result->code, 1) << url;
    }
    // Read after both posts, so a request from either of them would show up here.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, AUrlThatIsNotHttpsIsNeverPostedAndSaysSo)
{
    // A plain listener on loopback: with the old plain-HTTP path the credential would reach it.
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(listener.local_endpoint().port());
    // The second URL has no scheme, which the parser reads as http, so both spellings must be
    // refused alike.
    for (const std::string& url : {"http://127.0.0.1:" + port + "/r", "127.0.0.1:" + port + "/r"}) {
        // One capture per URL, so the first refusal's log line cannot satisfy the check for the
        // second.
        kvtest::LogCapture capture;
        const auto result = post(url, TlsTrust{ca.caFile, ""});
        ASSERT_TRUE(result) << url;
        EXPECT_EQ(result->code, 1) << url;
        EXPECT_EQ(result->msg, "url is not https") << url;
        EXPECT_TRUE(capture.contains("report not sent: its url is not https")) << capture.text();
    }
    // With nobody waiting, a blocking accept would hang the test. The system completes connections
    // into the listener's queue before any accept, so an earlier connect would be found here, and
    // would_block shows there was none.
    listener.non_blocking(true);
    boost::asio::ip::tcp::socket peer(io);
    boost::system::error_code accepted;
    listener.accept(peer, accepted);
    EXPECT_EQ(accepted, boost::asio::error::would_block) << "a connection reached the plain listener";
}

TEST_F(HttpClientTest, AnAnswerOtherThan200ReachesNoCallbackAndAnInvalidUrlFailsAtOnce)
{
    ReportServer server(dir, ca, 500);
    ASSERT_NE(server.port, 0);
    EXPECT_FALSE(post("https://127.0.0.1:" + std::to_string(server.port) + "/r", TlsTrust{ca.caFile, ""}));
    // The request did arrive, so the missing callback comes from the 500 answer and not from a
    // failed connection.
    EXPECT_EQ(server.requests().size(), 1u);
    // This URL has no path, so parsing refuses it; no server is needed and the empty trust plays
    // no part.
    const auto invalid = post("https://report.test", {});
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->code, 1);
    EXPECT_EQ(invalid->msg, "url invalid");
}

} // namespace
} // namespace kvproxy
