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
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "client/EndPointAdapter.h"
#include "common/Singleton.h"
#include "dispatcher/router/SingleMmdbAdapterWrapper.h"
#include "support/Command.h"
#include "support/LogCapture.h"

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

// JSON text to a RapidJSON document. The text is read by nlohmann-json: RapidJSON's own reader
// does arithmetic on a null pointer on its first push (stopped by the sanitizer build).
inline void buildValue(const nlohmann::json& in, rapidjson::Value& out, rapidjson::Document::AllocatorType& allocator)
{
    if (in.is_object()) {
        out.SetObject();
        for (const auto& [key, element] : in.items()) {
            rapidjson::Value child;
            buildValue(element, child, allocator);
            out.AddMember(rapidjson::Value(key.c_str(), allocator), child, allocator);
        }
    } else if (in.is_array()) {
        out.SetArray();
        for (const auto& element : in) {
            rapidjson::Value child;
            buildValue(element, child, allocator);
            out.PushBack(child, allocator);
        }
    } else if (in.is_string()) {
        out.SetString(in.get<std::string>().c_str(), allocator);
    } else if (in.is_boolean()) {
        out.SetBool(in.get<bool>());
    } else if (in.is_number_float()) {
        out.SetDouble(in.get<double>());
    } else if (in.is_number_unsigned()) {
        out.SetUint64(in.get<uint64_t>());
    } else if (in.is_number_integer()) {
        out.SetInt64(in.get<int64_t>());
    } else {
        out.SetNull();
    }
}

inline rapidjson::Document parseJson(const std::string& text)
{
    rapidjson::Document document;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    buildValue(parsed, document, document.GetAllocator());
    return document;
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
        const std::string script = std::string(KV_TEST_SOURCE_DIR) + "/helper/dispatcher/router/make_geoip_fixture.pl";
        kvtest::runOrFail({"perl", script, file, "1.2.3.0/24=CN", "5.6.0.0/16=US", "8.8.8.0/24=FR"});
        kvproxy::Singleton<kvproxy::SingleMmdbAdapterWrapper>::instance()->init(file);
        static const std::string removeAtExit = file;
        std::atexit([] { std::filesystem::remove(removeAtExit); });
        return file;
    }();
    return path;
}

} // namespace dispatcher::test
