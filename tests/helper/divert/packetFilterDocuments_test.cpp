// Whole divert documents applied through the packet filter's entry, then asked for decisions
// through its two deciding entries, filterDns and routeCallBack: DNS messages and new flows get
// "local", "tunnel" or "block", and the addresses DNS answers carry take their domain's action.
// The two forms of the document state one policy, so they must answer alike.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DnsTestMessage.h"
#include "PacketFilterFixture.h"

using namespace kvproxy;

namespace {

// lan.test is asked locally, ads.test is refused, the addresses cdn.test answers with stay local,
// 192.0.2.0/24 is local and 203.0.113.66 refused, UDP to port 27015 goes straight out, everything
// else through the tunnel.
const char* const kVersioned = R"({"divert":{"apiVersion":"1",
  "dns":{"defaultOutTag":"tunnel",
         "servers":[{"outTag":"local","domains":["lan.test"]},{"outTag":"block","domains":["ads.test"]}],
         "routing":{"defaultOutTag":"tunnel","rules":[
             {"outTag":"local","domain":["cdn.test"]},
             {"outTag":"local","ip":["192.0.2.0/24"]},
             {"outTag":"block","ip":["203.0.113.66"]}]}},
  "tuple":[{"outTag":"local","protocol":17,"destPort":27015}]}})";

const char* const kList = R"({"divert":{
  "domain_name":{"domain_name_parse":[{"default":"tunnel"},{"local":["lan.test"]},{"block":["ads.test"]}],
                 "domain_name_data":[{"local":["cdn.test"]}]},
  "route":[{"default":"tunnel","local":["192.0.2.0/24"],"block":["203.0.113.66"],
            "tuple":[{"outTag":"local","protocol":17,"destPort":27015}]}]}})";

// One question to the filter: a DNS query or response (`address` set: a response answering with
// it), or a new flow (`name` empty).
struct Ask {
    std::string name;
    const char* address;
    uint8_t protocol;
    uint16_t port;
    const char* action;
    const char* learnedName; // the flow's dnsName afterwards ("" for none)
};

const std::vector<Ask> kAsks = {
    {"lan.test", nullptr, 17, 53, "local", ""},
    {"ads.test", nullptr, 17, 53, "block", ""},
    {"elsewhere.test", nullptr, 17, 53, "tunnel", ""},
    // An answer: its addresses take the domain's response-side action.
    {"cdn.test", "198.51.100.110", 17, 53, "local", ""},
    {"", "198.51.100.110", 6, 443, "local", "cdn.test"},
    {"elsewhere.test", "198.51.100.120", 17, 53, "tunnel", ""},
    {"", "198.51.100.120", 6, 443, "tunnel", "elsewhere.test"},
    // Address rules and five-tuple rules.
    {"", "192.0.2.5", 6, 80, "local", ""},
    {"", "203.0.113.66", 6, 80, "block", ""},
    {"", "198.18.0.8", 17, 27015, "local", ""},
    {"", "198.18.0.8", 6, 27015, "tunnel", ""},
    {"", "198.18.0.8", 6, 443, "tunnel", ""},
};

class PacketFilterDocuments : public kvtest::PacketFilterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PacketFilterDocuments, DecideDnsAndFlows)
{
    filter().setDivertConfig(std::string(GetParam()), false);
    for (const Ask& ask : kAsks) {
        SCOPED_TRACE((ask.name.empty() ? std::string("flow to ") : ask.name + " answered by ") +
                     (ask.address != nullptr ? ask.address : "") + ":" + std::to_string(ask.port));
        if (!ask.name.empty()) {
            kvtest::DnsBytes message;
            if (ask.address == nullptr) {
                message = kvtest::dnsQuery(ask.name);
            } else {
                const uint32_t address = ip(ask.address);
                message = kvtest::dnsResponse(
                    ask.name, {{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}});
            }
            auto client = endpoint("10.10.10.2", 5353);
            EXPECT_EQ(filter().filterDns(message.data(), static_cast<uint32_t>(message.size()), client), ask.action);
            EXPECT_EQ(client->divertType(), ask.action);
            continue;
        }
        auto source = endpoint("10.10.10.2", 40000, ask.protocol);
        auto destination = endpoint(ask.address, ask.port, ask.protocol);
        EXPECT_EQ(filter().routeCallBack(source, destination), ask.action);
        EXPECT_EQ(destination->divertType(), ask.action);
        EXPECT_EQ(destination->dnsName(), ask.learnedName);
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, PacketFilterDocuments, ::testing::Values(kVersioned, kList),
                         [](const auto& info) { return info.index == 0 ? "versioned" : "list"; });

} // namespace
