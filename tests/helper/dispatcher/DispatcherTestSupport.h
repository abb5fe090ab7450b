// Shared pieces of the dispatcher tests: captured log lines, JSON documents, endpoints, and a
// geoip database written by the MaxMind DB writer (a codec apart from the engine's reader).
#pragma once

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "client/EndPointAdapter.h"
#include "common/Singleton.h"
#include "dispatcher/router/SingleMmdbAdapterWrapper.h"
#include "support/Command.h"
#include "support/JsonDocument.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace dispatcher::test {

// How many captured messages contain text.
inline size_t countLines(const kvtest::LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const std::string& message : log.messages()) {
        n += message.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// JSON text to a RapidJSON document, read by a reader apart from the engine's (see
// support/JsonDocument.h).
inline rapidjson::Document parseJson(const std::string& text)
{
    return kvtest::parseJsonDocument(text);
}

inline uint32_t ipv4(const char* text)
{
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return ntohl(address.s_addr);
}

inline std::shared_ptr<kvproxy::EndPointAdapter> endpoint(const char* address, uint16_t port, uint8_t protocol,
                                                          const std::string& appProtocol = {})
{
    auto ep = std::make_shared<kvproxy::EndPointAdapter>(ipv4(address), port, protocol, "", 0, 0);
    ep->setDomain(appProtocol);
    return ep;
}

// The process-wide geoip database of the tests: 1.2.3.0/24 CN, 5.6.0.0/16 US, 8.8.8.0/24 FR.
// Written once per process (the engine opens its database once per process too) and removed at exit.
inline const std::string& installGeoipFixture()
{
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / ("kv-geoip-" + std::to_string(::getpid()) + ".mmdb")).string();
        const std::string script =
            std::string(kvtest::testSourceDir()) + "/helper/dispatcher/router/make_geoip_fixture.pl";
        kvtest::runOrFail({"perl", script, file, "1.2.3.0/24=CN", "5.6.0.0/16=US", "8.8.8.0/24=FR"});
        kvproxy::Singleton<kvproxy::SingleMmdbAdapterWrapper>::instance()->init(file);
        static const std::string removeAtExit = file;
        std::atexit([] { std::filesystem::remove(removeAtExit); });
        return file;
    }();
    return path;
}

} // namespace dispatcher::test
