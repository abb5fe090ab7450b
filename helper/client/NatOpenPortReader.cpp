// NAT-open ports of the divert document.
#include "client/NatOpenPortReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// Reads one port list; false when it is missing, which ends the reading. Entries that are not
// unsigned numbers name no port and are skipped.
bool readPorts(const JsonValue* holder, const char* key, const char* missing, const char* entryFormat,
               std::vector<uint32_t>& ports, ConfigNotes& notes)
{
    // A null holder reads as a missing list. That is why "game" can be passed on without a check
    // of its own.
    const JsonValue* list = holder != nullptr ? json::arrayMember(*holder, key) : nullptr;
    if (list == nullptr) {
        notes.debug(missing);
        return false;
    }
    for (const JsonValue& entry : list->GetArray()) {
        if (entry.IsUint()) {
            notes.addf(NoteLevel::Debug, entryFormat, static_cast<int>(entry.GetUint()));
            ports.push_back(entry.GetUint());
        }
    }
    // True also for an empty list or one whose entries were all skipped, so the caller goes on to
    // the next list.
    return true;
}

} // namespace

// Walks down to "natOpenPort" and returns empty lists as soon as a level before the port lists is
// missing. The ports found before a missing list are kept.
NatOpenPorts readNatOpenPort(const JsonValue& document, ConfigNotes& notes)
{
    NatOpenPorts ports;
    const JsonValue* divert = json::objectMember(document, "divert");
    if (divert == nullptr) {
        notes.error("vpn divert config don't have divert object");
        return ports;
    }
    const JsonValue* natOpenPort = json::objectMember(*divert, "natOpenPort");
    if (natOpenPort == nullptr) {
        notes.debug("divert config not have the natOpenPort object");
        return ports;
    }
    const JsonValue* plat = json::objectMember(*natOpenPort, "plat");
    if (plat == nullptr) {
        notes.warn("divertNatOpenPort config not have the plat object");
        return ports;
    }
    // A "game" that is not an object counts as absent.
    const JsonValue* game = json::objectMember(*natOpenPort, "game");
    // The && chain is there for its short circuit, and its final value is unused: the first
    // missing list stops the reading. With plat dstPort [80], no plat srcPort and game dstPort
    // [90], the result is dstPorts {80} and the game's list is not reached.
    readPorts(plat, "dstPort", "plat config not have the dstPort array", "plat dstPort array:%d", ports.dstPorts,
              notes) &&
        readPorts(plat, "srcPort", "plat config not have the srcPort array", "plat srcPort array:%d", ports.srcPorts,
                  notes) &&
        readPorts(game, "dstPort", "game config not have the dstPort array", "game dstPort array:%d", ports.dstPorts,
                  notes) &&
        readPorts(game, "srcPort", "game config not have the srcPort array", "game srcPort array:%d", ports.srcPorts,
                  notes);
    return ports;
}

void parseNatOpenPort(const JsonValue& root)
{
    // The reader fills only its own result, so the configuration is touched after the reading has
    // ended, and a partly read document still adds what it gave.
    NatOpenPorts ports = withLoggedNotes([&](ConfigNotes& notes) { return readNatOpenPort(root, notes); });
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    for (uint32_t port : ports.dstPorts) {
        config->addNatOpenDstPort(port);
    }
    for (uint32_t port : ports.srcPorts) {
        config->addNatOpenSrcPort(port);
    }
}

} // namespace kvproxy
