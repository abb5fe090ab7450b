// Exclusive-node switch and HA-proxy group of the divert document.
#include "client/HaProxyReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// The relay port of an HA group that lists none.
constexpr uint16_t kDefaultHapPort = 2080;

// The pointer leads into the parsed document, so a description is usable only while that document
// lives. A null object means that neither layout was found.
struct Description {
    const JsonValue* object = nullptr;
    const char* exclusiveKey = nullptr;
    const char* sharedKey = nullptr;
};

Description findDescription(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* acclink = json::objectMember(root, "acclink");
    // The current layout wins outright: once "five_tuple_config" is found, "haProxy" is not looked
    // at, even if the first turns out to hold no node list.
    if (const JsonValue* fiveTuple = acclink != nullptr ? json::objectMember(*acclink, "five_tuple_config") : nullptr) {
        notes.info("Parameter standardization five_tuple_config");
        return {fiveTuple, "exclusive_node_list", "node_list"};
    }
    if (const JsonValue* haProxy = json::objectMember(root, "haProxy")) {
        return {haProxy, "exclusiveHapAddress", "hapAddress"};
    }
    return {};
}

} // namespace

bool readExclusiveNode(const JsonValue& document, ConfigNotes& notes)
{
    std::optional<bool> exclusive = json::boolMember(document, "isExclusiveNode");
    // No value from the lookup counts as "not exclusive" and leaves no note.
    if (!exclusive) {
        return false;
    }
    notes.addf(NoteLevel::Debug, "getExclusiveInfo:%d", *exclusive ? 1 : 0);
    return *exclusive;
}

std::optional<HaProxyConfig> readHaProxy(const JsonValue& document, bool exclusiveNode, ConfigNotes& notes)
{
    const Description description = findDescription(document, notes);
    if (description.object == nullptr) {
        return std::nullopt;
    }
    // The switch picks one list and there is no fallback: with an exclusive node, a document that
    // fills only the shared list gives no group.
    const JsonValue* nodes =
        json::arrayMember(*description.object, exclusiveNode ? description.exclusiveKey : description.sharedKey);
    if (nodes == nullptr) {
        notes.debug(exclusiveNode ? "No exclusive hap node" : "No hap node");
        return std::nullopt;
    }
    HaProxyConfig group;
    for (const JsonValue& node : nodes->GetArray()) {
        // Entries that are not strings are skipped. A list without a single string still gives a
        // group, one with no addresses, rather than nullopt.
        if (node.IsString()) {
            group.m_hapAddress.push_back(json::cText(node));
            notes.addf(NoteLevel::Debug, exclusiveNode ? "exclusive hap node:%s" : "hap node:%s",
                       group.m_hapAddress.back().c_str());
        }
    }
    // The default port stands in for a missing "hapPort" array only. An array that is empty, or
    // whose entries portValue turns down, leaves the group without ports.
    if (const JsonValue* ports = json::arrayMember(*description.object, "hapPort")) {
        for (const JsonValue& port : ports->GetArray()) {
            if (std::optional<uint16_t> value = json::portValue(port, "hapPort", notes)) {
                group.m_hapPort.push_back(*value);
            }
        }
    } else {
        group.m_hapPort.push_back(kDefaultHapPort);
    }
    group.m_outTag = json::textMember(*description.object, "outTag").value_or("hap");
    return group;
}

void parseExclusiveNode(const JsonValue& root)
{
    const bool exclusive = withLoggedNotes([&](ConfigNotes& notes) { return readExclusiveNode(root, notes); });
    Singleton<ClientConfigure>::instance()->m_isExclusiveNode = exclusive;
}

void parseHaProxy(const JsonValue& root, uint32_t gameId)
{
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    // The switch is read from the main record, not from this document, so parseExclusiveNode has
    // to run first for the same document.
    const bool exclusive = config->m_isExclusiveNode;
    std::optional<HaProxyConfig> group =
        withLoggedNotes([&](ConfigNotes& notes) { return readHaProxy(root, exclusive, notes); });
    // Without a group the game keeps the HA groups it had; with one, the whole list is replaced by
    // that single entry.
    if (group) {
        config->getGameConfig(gameId).m_haProxy = {std::move(*group)};
    }
}

} // namespace kvproxy
