// Writing a connectivity request.
#include "ping/connectivity/ConnectivityRequest.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace proxyPing {

// Writes the members ConnectivityDetection::run looks for. Neither "pingTimes" nor
// "pingSessionSize" is written, so the defaults there, 3 and 20, apply.
std::string connectivityRequest(const std::vector<ConnectivityTarget>& targets)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("type");
    writer.String("connectivity");
    writer.Key("destAddress");
    writer.StartArray();
    for (const ConnectivityTarget& target : targets) {
        writer.StartObject();
        writer.Key("ip");
        writer.String(target.ip.c_str());
        writer.Key("protocol");
        writer.String(target.protocol.c_str());
        writer.Key("ports");
        // Written even when there are no ports: run refuses a TCP or UDP entry without the array,
        // while an empty one just makes no probe.
        writer.StartArray();
        for (uint16_t port : target.ports) {
            writer.Uint(port);
        }
        writer.EndArray();
        // When left out, run takes the target as not public.
        if (target.isPublic) {
            writer.Key("isPublic");
            writer.Bool(*target.isPublic);
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return text.GetString();
}

} // namespace proxyPing
