// Reader of connectivity probe results (see the header).
#include "session/ProbeResult.h"

#include <rapidjson/document.h>

namespace kvproxy {

ProbeResult parseProbeResult(const std::string& text)
{
    ProbeResult result;
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    // FindMember may be called only on an object, so a text that is a valid array or number has to
    // leave here as Invalid too.
    if (document.HasParseError() || !document.IsObject()) {
        return result;
    }
    // Looked at before the probe fields, so an object with both "isFinish" and "isSuccess" is a
    // Completion. Only the type counts: "isFinish": false completes the pass as well.
    const auto finish = document.FindMember("isFinish");
    if (finish != document.MemberEnd() && finish->value.IsBool()) {
        result.kind = ProbeResult::Completion;
        return result;
    }
    const auto success = document.FindMember("isSuccess");
    const auto port = document.FindMember("port");
    // The range is checked before the cast below, which would turn a port of 70000 into 4464.
    if (success == document.MemberEnd() || !success->value.IsBool() || port == document.MemberEnd() ||
        !port->value.IsUint() || port->value.GetUint() > 0xFFFF) {
        return result;
    }
    result.kind = ProbeResult::Probe;
    result.isSuccess = success->value.GetBool();
    result.port = static_cast<uint16_t>(port->value.GetUint());
    const auto ip = document.FindMember("ip");
    // An "ip" of another type leaves hasIp false but the result stays a Probe.
    if (ip != document.MemberEnd() && ip->value.IsString()) {
        result.hasIp = true;
        result.ip.assign(ip->value.GetString(), ip->value.GetStringLength());
    }
    const auto protocol = document.FindMember("protocol");
    if (protocol != document.MemberEnd() && protocol->value.IsString()) {
        result.hasProtocol = true;
        result.protocol.assign(protocol->value.GetString(), protocol->value.GetStringLength());
    }
    return result;
}

} // namespace kvproxy
