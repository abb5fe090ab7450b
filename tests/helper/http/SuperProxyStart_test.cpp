/*
 * Checks how the controller reserves local ports, turns a divert text into the filter service's
 * JSON document, and starts and stops the service thread. The order matters: allocatePorts comes
 * before buildConfig because the port numbers are written into the document, and start runs a
 * thread only after a document has been built. The service listens on the second port and dials
 * the first as its upstream. A divert text that lacks a proper service object undoes the
 * allocation and also resets the service port in the shared client configuration.
 */
#include "http/SuperProxyStart.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/ClientConfigure.h"
#include "support/LogCapture.h"

namespace kvproxy {
namespace {

TEST(SuperProxyStart, AllocatesConsecutivePortsFrom49252)
{
    kvtest::LogCapture capture;
    SuperProxyStart controller;
    EXPECT_TRUE(controller.allocatePorts(2));
    EXPECT_EQ(controller.firstPort(), 49252);
    EXPECT_EQ(controller.secondPort(), 49253);

    // 49252..65534 holds 16283 ports; asking for more fails and keeps the ports held.
    EXPECT_FALSE(controller.allocatePorts(16284));
    EXPECT_EQ(controller.firstPort(), 49252);
    // The whole list is compared, so the successful call before must have logged nothing.
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"filter proxy start failed: `Available Tcp Port were empty!`"});
    // The largest count that fits: 65534 - 49252 + 1 = 16283. It succeeds although this controller
    // already holds the first two ports of the range.
    EXPECT_TRUE(controller.allocatePorts(16283));

    // One port is always taken, so none asked for is as much a failure as too many.
    capture.clear();
    EXPECT_FALSE(controller.allocatePorts(0));
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"filter proxy start failed: `Available Tcp Port were empty!`"});
}

// The service thread runs only for a built document; stop lets it go and says so, once.
TEST(SuperProxyStart, TheServiceThreadRunsOnlyOnceConfigured)
{
    kvtest::LogCapture capture;
    SuperProxyStart controller;
    ASSERT_TRUE(controller.allocatePorts(2));
    controller.start();
    EXPECT_FALSE(controller.hasServiceThread()) << "no document yet";
    // Stopping without a thread is allowed and logs nothing.
    controller.stop();
    EXPECT_EQ(capture.count("http-filter service thread stopped!"), 0u);

    // An empty service object is enough to build a document; no routes are needed.
    ASSERT_TRUE(controller.buildConfig(R"({"http_filter":{"httpFilterService":{}}})"));
    controller.start();
    EXPECT_TRUE(controller.hasServiceThread());
    controller.stop();
    EXPECT_FALSE(controller.hasServiceThread());
    // The second stop finds no thread, so the count below stays at 1.
    controller.stop();
    EXPECT_EQ(capture.count("http-filter service thread stopped!"), 1u);
}

// The service's document: the template with the ports and settings filled in, and the divert
// text's filter routes with every typed filter_proxy handler given the upstream, at any depth.
TEST(SuperProxyStart, BuildsTheServiceDocumentFromTheFilterRoutes)
{
    // The log level has to be set before buildConfig, which writes it into the document. The
    // divert text has one route with a typed and an untyped filter_proxy, and a second whose typed
    // handler sits inside a subroute.
    SuperProxyStart controller;
    ASSERT_TRUE(controller.allocatePorts(2));
    controller.m_logLevel = "debug";
    const std::string divert = R"({"http_filter":{"httpFilterService":{"routes":[)"
                               R"({"handle":[{"handler":"filter_proxy","type":"block"},{"handler":"filter_proxy"}]},)"
                               R"({"handle":[{"handler":"subroute","routes":[{"handle":[)"
                               R"({"handler":"filter_proxy","type":"pass"}]}]}]}]}}})";
    ASSERT_TRUE(controller.buildConfig(divert));
    const nlohmann::json document = nlohmann::json::parse(controller.config());
    // rfind with position 0 tests for a prefix. The raw text is compared because parsing into
    // nlohmann::json sorts the keys, which would lose their order here.
    EXPECT_EQ(
        controller.config().rfind(R"({"admin":{"disabled":true},"logging":{"logs":{"default":{"level":"debug")", 0),
        0u);
    const nlohmann::json& server = document["apps"]["layer4"]["servers"]["httpProxyServer"];
    // The two ports have different roles: 49253 is listened on, 49252 is dialled.
    EXPECT_EQ(server["listen"], nlohmann::json::array({":49253"}));
    const nlohmann::json upstreams = nlohmann::json::array({{{"dial", "127.0.0.1:49252"}}});
    EXPECT_EQ(server["routes"][2]["handle"][0]["upstreams"], upstreams);
    EXPECT_EQ(server["routes"][2]["handle"][0]["proxy_protocol"], "divert_rpc");
    const nlohmann::json& filterRoutes = server["routes"][1]["handle"][0]["routes"];
    EXPECT_EQ(filterRoutes[0]["handle"][0]["upstreams"], upstreams);
    EXPECT_FALSE(filterRoutes[0]["handle"][1].contains("upstreams")) << "no type: left as it is";
    EXPECT_EQ(filterRoutes[1]["handle"][0]["routes"][0]["handle"][0]["proxy_protocol"], "divert_rpc");
    // The filled-in filter routes appear twice in the document, and both copies must be the same.
    EXPECT_EQ(server["routes"][0]["handle"][1]["routes"][0]["handle"][0]["routes"], filterRoutes);
    EXPECT_EQ(document["apps"]["pki"]["certificate_authorities"]["local"]["root"]["certificate"],
              "./cert/TorMelNode_CA.crt");
}

TEST(SuperProxyStart, ADivertTextWithoutTheServiceClearsThePorts)
{
    kvtest::LogCapture capture;
    SuperProxyStart controller;
    ASSERT_TRUE(controller.allocatePorts(2));
    EXPECT_FALSE(controller.buildConfig(""));
    EXPECT_EQ(controller.firstPort(), 49252) << "an empty text changes nothing";
    // This configuration is shared by the whole process. It is given a nonzero port first, so that
    // the 0 checked below can only come from the failed build.
    auto& config = Singleton<ClientConfigure>::instance()->defaultConfig();
    config.m_servicePort = 49253;
    // The service key is present but holds an array instead of an object, which counts as no
    // service. Unlike the empty text, this clears both ports.
    EXPECT_FALSE(controller.buildConfig(R"({"http_filter":{"httpFilterService":[]}})"));
    EXPECT_EQ(controller.firstPort(), 0);
    EXPECT_EQ(controller.secondPort(), 0);
    EXPECT_EQ(config.m_servicePort, 0);
    EXPECT_TRUE(capture.contains("Don't receive the http filter initial config."));
    EXPECT_TRUE(controller.config().empty());
}

} // namespace
} // namespace kvproxy
