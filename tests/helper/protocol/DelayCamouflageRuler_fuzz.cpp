// The delay camouflage's readers of outside input with any bytes: the bytes as a "delay" text, an
// "ip" entry and a rules document, and as a whole packet and an ICMP message offered to a ruler
// that delays every address. They must read only the bytes they are given and never fail.
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "client/BufferManager.h"
#include "common/JsonValue.h"
#include "protocol/DelayCamouflageRuler.h"
#include "protocol/IcmpEcho.h"

namespace {

kvproxy::BufferPtr exactCopy(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the bytes is a read past the allocation.
    kvproxy::BufferPtr buffer(new kvproxy::BufferAllocatedType(size, 0));
    buffer->append(data, size);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kvproxy::parseDelayText(text);
    kvproxy::parseIpMask(text);

    static const auto io = std::make_shared<boost::asio::io_context>();
    kvproxy::DelayCamouflageRuler ruler(io);
    rapidjson::Document rules;
    kvproxy::parseConfigText(text, rules);
    ruler.init(rules);
    rapidjson::Document everyAddress;
    kvproxy::parseConfigText(R"([{"delay":"1-9","ip":["0.0.0.0/0"]}])", everyAddress);
    ruler.init(everyAddress);
    int32_t delay = 0;
    ruler.getDelay(0x0A000001, delay);
    ruler.getDomainDelay(std::string(text));

    ruler.handlePacket(exactCopy(data, size));
    kvproxy::BufferPtr message = exactCopy(data, size);
    kvproxy::messageToEchoReply(message->data(), message->size());
    return 0;
}
