// The hook mode end to end: the daemon started as the app starts it, in client mode 7 (control
// mode 9), logs in to the test relay and listens on its loopback hook ports; an HTTP request sent
// to the HTTP hook port is carried, by the host its Host header names (resolved through the relay
// by the game server's DNS), through the relay to the game server's HTTP port and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GamePath.h"

namespace {

using kvtest::GamePath;
using kvtest::GamePathOptions;
using namespace std::chrono_literals;

TEST(HookModeNetns, AnHttpRequestGoesWhereItsHostNamesThroughTheRelay)
{
    KV_REQUIRE_NETNS();
    GamePathOptions options;
    options.startSettings = {{"/client/mode", "7"}};
    GamePath path(options);
    ASSERT_FALSE(HasFailure());
    path.startConnected();
    ASSERT_FALSE(HasFatalFailure());

    const int64_t before = path.relayCounters({"tunnel_bytes_"});
    // The request names its host, as a browser's does; the listener sees only loopback.
    const char* const kFetch = "import socket\n"
                               "s = socket.create_connection(('127.0.0.1', 10080), timeout=15)\n"
                               "s.sendall(b'GET /bytes/200000 HTTP/1.1\\r\\nHost: fast.game.test:8080\\r\\n'\n"
                               "          b'Connection: close\\r\\n\\r\\n')\n"
                               "data = b''\n"
                               "while True:\n"
                               "    chunk = s.recv(65536)\n"
                               "    if not chunk:\n"
                               "        break\n"
                               "    data += chunk\n"
                               "head, _, body = data.partition(b'\\r\\n\\r\\n')\n"
                               "print(head.split(b'\\r\\n')[0].decode(), len(body))\n";
    const kvtest::CommandResult fetched = path.gameNamespace().exec({"/usr/bin/python3", "-c", kFetch}, 30s);
    EXPECT_EQ(fetched.status, 0) << fetched.output << "\n" << path.helper()->log();
    EXPECT_NE(fetched.output.find("HTTP/1.1 200 OK 200000"), std::string::npos) << fetched.output << "\n"
                                                                                << path.helper()->log();
    EXPECT_GE(path.relayCounters({"tunnel_bytes_"}) - before, 200000) << "the request did not cross the relay";

    EXPECT_TRUE(path.disconnect()) << path.helper()->log();
}

} // namespace
