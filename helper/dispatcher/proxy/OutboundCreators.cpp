// Creators read only the entry's "setting"; a malformed setting leaves an outbound's defaults.
#include "dispatcher/proxy/OutboundCreators.h"

#include "common/FarloLog.h"
#include "dispatcher/DeepCheckDispatcher.h"
#include "dispatcher/proxy/BlockOutbound.h"
#include "dispatcher/proxy/DeepCheckBlockOutbound.h"
#include "dispatcher/proxy/DeepCheckOutbound.h"
#include "dispatcher/proxy/DeepCheckResponseOutbound.h"
#include "dispatcher/proxy/LocalOutbound.h"
#include "dispatcher/proxy/TunnelOutbound.h"

namespace dispatcher {
namespace {

// Maps handler names to functions that read an entry's "setting" object and build the matching
// outbound. A missing or non-object setting becomes null here, and the creators answer that with a
// default outbound rather than an empty pointer, so the entry still gets its tag. The register
// functions at the end must run before entries are parsed.
const rapidjson::Value* settingOf(const rapidjson::Value& entry)
{
    if (!entry.IsObject()) {
        return nullptr;
    }
    auto it = entry.FindMember("setting");
    return it != entry.MemberEnd() && it->value.IsObject() ? &it->value : nullptr;
}

OutboundPtr createTunnel(const rapidjson::Value& entry)
{
    const rapidjson::Value* setting = settingOf(entry);
    if (setting != nullptr) {
        auto it = setting->FindMember("divertType");
        if (it != setting->MemberEnd() && it->value.IsString()) {
            return std::make_shared<TunnelOutbound>(std::string(it->value.GetString(), it->value.GetStringLength()));
        }
    }
    return std::make_shared<TunnelOutbound>();
}

// The nested dispatcher is built once, while the entry is parsed, and is then shared by the flows
// that reach this outbound. Without a setting the outbound carries an empty dispatcher pointer.
OutboundPtr createDeepCheck(const rapidjson::Value& entry)
{
    const rapidjson::Value* setting = settingOf(entry);
    if (setting == nullptr) {
        return std::make_shared<DeepCheckOutbound>();
    }
    return std::make_shared<DeepCheckOutbound>(std::make_shared<DeepCheckDispatcher>(*setting));
}

OutboundPtr createResponse(const rapidjson::Value& entry)
{
    const rapidjson::Value* setting = settingOf(entry);
    if (setting == nullptr) {
        return std::make_shared<DeepCheckResponseOutbound>();
    }
    auto type = setting->FindMember("type");
    auto delay = setting->FindMember("delay");
    // Type and delay are accepted only together. {"type":"echo","delay":50} echoes after 50 ms,
    // while a delay of "50" or 2.5 fails IsInt and drops the type too, leaving an outbound that
    // only logs a warning when handled.
    if (type == setting->MemberEnd() || !type->value.IsString() || delay == setting->MemberEnd() ||
        !delay->value.IsInt()) {
        return std::make_shared<DeepCheckResponseOutbound>();
    }
    // Must precede the cast below: -1 would become 4294967295 ms, about 49 days.
    if (delay->value.GetInt() < 0) {
        // Read as unsigned it would hold the reply for weeks.
        KV_LOG_WARN("response outbound delay %d is negative, refused", delay->value.GetInt());
        return std::make_shared<DeepCheckResponseOutbound>();
    }
    return std::make_shared<DeepCheckResponseOutbound>(
        std::string(type->value.GetString(), type->value.GetStringLength()),
        static_cast<uint32_t>(delay->value.GetInt()));
}

} // namespace

void registerDefaultOutboundCreators(OutboundCreatorRegister& creators)
{
    creators.registerCreator("local", "", [](const rapidjson::Value&) { return std::make_shared<LocalOutbound>(); });
    creators.registerCreator("tunnel", "", createTunnel);
    creators.registerCreator("block", "", [](const rapidjson::Value&) { return std::make_shared<BlockOutbound>(); });
    creators.registerCreator("deepCheck", "", createDeepCheck);
}

// "block" here sets a different flag from its namesake in the main family, and "response" exists
// only in this one.
void registerDeepCheckOutboundCreators(OutboundCreatorRegister& creators)
{
    creators.registerCreator("response", "deepCheck", createResponse);
    creators.registerCreator("block", "deepCheck",
                             [](const rapidjson::Value&) { return std::make_shared<DeepCheckBlockOutbound>(); });
}

} // namespace dispatcher
