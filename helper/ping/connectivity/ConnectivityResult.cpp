// Result documents of the connectivity probes (see the header).
#include "ping/connectivity/ConnectivityResult.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace proxyPing {

std::string connectivityResult(const std::string& ip, uint16_t port, const char* protocol, bool success,
                               const std::string& error)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    const bool tcp = std::strcmp(protocol, "tcp") == 0;
    writer.StartObject();
    writer.Key("ip");
    writer.String(ip.c_str());
    for (int field = 0; field < 2; ++field) {
        // TCP results name the port first, UDP results the protocol.
        if ((field == 0) == tcp) {
            writer.Key("port");
            writer.Uint(port);
        } else {
            writer.Key("protocol");
            writer.String(protocol);
        }
    }
    writer.Key("isSuccess");
    writer.Bool(success);
    // A success carries no "errorMessage", as replyFailure returns an empty text for a match.
    if (!error.empty()) {
        writer.Key("errorMessage");
        writer.String(error.c_str());
    }
    writer.EndObject();
    return text.GetString();
}

// The texts are literals, so the pointer stays valid; it is never null, which lets onReply read
// its first character unchecked.
const char* replyFailure(ProbeReply reply)
{
    switch (reply) {
    case ProbeReply::Match:
        return "";
    case ProbeReply::NotObject:
        return "unexpected json msg";
    case ProbeReply::WrongTime:
        return "unexpected msg";
    }
    // Reached only by a value outside the enumerators.
    return "unexpected msg";
}

} // namespace proxyPing
