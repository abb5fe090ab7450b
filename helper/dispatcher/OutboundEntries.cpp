// Outbound entries to handlers; a later entry with the same tag replaces an earlier one.
#include "dispatcher/OutboundEntries.h"

#include "common/FarloLog.h"
#include "common/JsonLookup.h"
#include "common/Singleton.h"
#include "dispatcher/proxy/OutboundCreatorRegister.h"

namespace dispatcher {
namespace {

// Turns configured entries into outbounds: each is checked, its handler is looked up in the
// process-wide creator register, and the product goes to the manager under its tag. The family's
// creators must be registered beforehand, or the lookup finds nothing and the entry is skipped.
bool hasString(const rapidjson::Value& entry, const char* name)
{
    if (!entry.IsObject()) {
        return false;
    }
    auto it = entry.FindMember(name);
    return it != entry.MemberEnd() && it->value.IsString();
}

} // namespace

// The caller must pass an array, since GetArray asserts on other types. An unknown handler does
// not affect the result: with one good entry, one without "tag" and one with an unknown handler,
// one outbound is added and false comes back because of the missing tag.
bool parseOutboundEntries(const rapidjson::Value& outbounds, bool deepCheckFamily, OutboundManager& manager)
{
    bool result = true;
    const std::string family = deepCheckFamily ? "deepCheck" : "";
    for (const rapidjson::Value& entry : outbounds.GetArray()) {
        // Must come before the lookups by name below, because operator[] asserts on a missing
        // member.
        if (!hasString(entry, "tag") || !hasString(entry, "handler")) {
            const std::string text = kvproxy::json::writeCompact(entry);
            if (deepCheckFamily) {
                KV_LOG_ERROR("deep check, this outboound is invalid %s", text.c_str());
            } else {
                KV_LOG_ERROR("this outboound is invalid %s", text.c_str());
            }
            result = false;
            continue;
        }
        const std::string handler = entry["handler"].GetString();
        const std::string tag = entry["tag"].GetString();
        OutboundPtr outbound = kvproxy::Singleton<OutboundCreatorRegister>::instance()->create(handler, family, entry);
        if (!outbound) {
            if (deepCheckFamily) {
                KV_LOG_WARN("deep check : this handler do not support %s", handler.c_str());
            } else {
                KV_LOG_WARN("this handler do not support %s", handler.c_str());
            }
            continue;
        }
        manager.add(std::make_unique<WrapHandler>(handler, tag, std::move(outbound)));
    }
    return result;
}

} // namespace dispatcher
