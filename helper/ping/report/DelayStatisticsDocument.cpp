// The delay statistics document the manager returns at stop, built from the archived statistics
// of every detector it stopped, and the placeholder record of a game server without a detection
// address.
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/ClientConfigure.h"
#include "common/FarloLog.h"
#include "ping/report/DelayDetectionManager.h"
#include "ping/report/SortedJson.h"

namespace kvproxy {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// Parses each archived text; objects join the array (numbered in "index" when `numbered`), other
// values are left out, texts that do not parse are logged with `failure` and left out.
JsonValue recordsOf(const std::vector<std::string>& texts, Allocator& allocator, const char* failure, bool numbered)
{
    JsonValue array(rapidjson::kArrayType);
    // Counts only the records that are kept: an object, a broken text and another object give the
    // indexes 0 and 1, without a gap.
    int index = 0;
    for (const std::string& text : texts) {
        rapidjson::Document record(&allocator);
        record.Parse(text.c_str(), text.size());
        if (record.HasParseError()) {
            KV_LOG_ERROR(failure, rapidjson::GetParseError_En(record.GetParseError()));
            continue;
        }
        if (!record.IsObject()) {
            continue;
        }
        if (numbered) {
            // RapidJSON's AddMember does not look for an existing name, so a record that already
            // carries "index" would end up with it twice.
            record.RemoveMember("index");
            record.AddMember("index", index++, allocator);
        }
        // A copy goes into the array because `record` is local to this pass of the loop.
        array.PushBack(JsonValue(record, allocator), allocator);
    }
    return array;
}

// StringRef stores the pointer without copying the text, so `key` must outlive the document; the
// callers pass literals. An empty array leaves the key out altogether.
void addIfAny(JsonValue& section, const char* key, JsonValue&& array, Allocator& allocator)
{
    if (!array.Empty()) {
        section.AddMember(rapidjson::StringRef(key), array, allocator);
    }
}

// Looks only at whether texts are present, not whether they parse, so a true result does not
// promise that recordsOf will return any records.
bool anyText(const std::array<std::vector<std::string>, DelayDetectionManager::kArchives>& archives,
             std::initializer_list<DelayDetectionManager::Archive> which)
{
    for (const auto archive : which) {
        if (!archives[archive].empty()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Turns the archives into an object whose "client_delay" list holds one element with up to three
// sections: direct, tunnel and bypass. It sees only what has been archived, so detectors must be
// stopped before the call. The archives are emptied on the way out, and a second call with nothing
// new archived gives a list holding one empty object.
std::string DelayDetectionManager::buildDetectionResult()
{
    rapidjson::Document document(rapidjson::kObjectType);
    Allocator& allocator = document.GetAllocator();
    JsonValue detection(rapidjson::kObjectType);
    const char* kOther = "parse stat failed, %s";
    const bool multi = mainIsMultiLink();

    if (anyText(m_archives, {GatewayArchive, PublicArchive, DirectDetectionPointArchive, DirectGameServerArchive})) {
        JsonValue direct(rapidjson::kObjectType);
        addIfAny(direct, "gateway",
                 recordsOf(m_archives[GatewayArchive], allocator, "parse gw ping stat failed, %s", true), allocator);
        addIfAny(direct, "publics",
                 recordsOf(m_archives[PublicArchive], allocator, "parse public stat error:%s", false), allocator);
        addIfAny(direct, "detection_point",
                 recordsOf(m_archives[DirectDetectionPointArchive], allocator, kOther, false), allocator);
        addIfAny(direct, "game_server", recordsOf(m_archives[DirectGameServerArchive], allocator, kOther, false),
                 allocator);
        // When none of the archived texts yields an object, all four arrays are empty and the
        // section is dropped here.
        if (direct.MemberCount() != 0) {
            detection.AddMember("direct", direct, allocator);
        }
    }
    struct Path {
        const char* name;
        Archive detectionPoint, entryNode, exitNode, gameServer;
        bool multiHop;
    };
    const Path paths[] = {
        {"tunnel", TunnelDetectionPointArchive, EntryNodeArchive, TunnelExitNodeArchive, TunnelGameServerArchive,
         multi},
        {"bypass", BypassDetectionPointArchive, MultiLinkEntryNodeArchive, BypassExitNodeArchive,
         BypassGameServerArchive, !multi},
    };
    for (const Path& path : paths) {
        if (!anyText(m_archives, {path.detectionPoint, path.entryNode, path.exitNode, path.gameServer})) {
            continue;
        }
        JsonValue section(rapidjson::kObjectType);
        // This member is written before any records, so a path with archived texts keeps its
        // section even if none of them parses. That differs from the direct section above.
        section.AddMember("multi_hop", path.multiHop, allocator);
        addIfAny(section, "detection_point", recordsOf(m_archives[path.detectionPoint], allocator, kOther, false),
                 allocator);
        addIfAny(section, "entry_node", recordsOf(m_archives[path.entryNode], allocator, kOther, false), allocator);
        addIfAny(section, "exit_node", recordsOf(m_archives[path.exitNode], allocator, kOther, false), allocator);
        addIfAny(section, "game_server", recordsOf(m_archives[path.gameServer], allocator, kOther, false), allocator);
        detection.AddMember(rapidjson::StringRef(path.name), section, allocator);
    }
    JsonValue list(rapidjson::kArrayType);
    list.PushBack(detection, allocator);
    document.AddMember("client_delay", list, allocator);
    // Clearing keeps these records out of the next document. It can happen before the text is
    // written because the document holds its own copies.
    for (std::vector<std::string>& archived : m_archives) {
        archived.clear();
    }
    return writeSortedCompact(document);
}

// Writes by hand a record for a game server that was not measured: one ping, all of it lost, with
// the same address as ping target and as game server. The index and number come from the manager's
// current counters.
std::string DelayDetectionManager::buildUnreachableGameServerStatistics(const EndPointAdapter& gameServer,
                                                                        const std::string& address)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    const std::string area = gameServer.divertType();
    writer.StartObject();
    writer.Key("area");
    writer.String(area.c_str());
    writer.Key("index");
    writer.Uint(m_detectionIndex);
    writer.Key("num");
    writer.Uint(m_gameServerDetectionCount);
    writer.Key("ping_ip");
    writer.String(address.c_str());
    writer.Key("ping_method");
    writer.String("icmp");
    writer.Key("game_server_ip");
    writer.String(address.c_str());
    writer.Key("ping_dst");
    writer.String("game_server");
    writer.Key("ping_count");
    writer.Int(1);
    writer.Key("pack_loss");
    writer.Double(1.0);
    // A measured delay cannot be negative, so -1 in all five fields marks them as having no value.
    for (const char* key : {"delay_min", "delay_middle", "delay_avg", "delay_max", "delay_stdev"}) {
        writer.Key(key);
        writer.Int(-1);
    }
    writer.Key("process_name");
    writer.String(gameServer.m_processName.c_str());
    const uint8_t protocol = gameServer.transportProtocol();
    // These are the IP protocol numbers of UDP (17) and TCP (6). For another protocol the key is
    // left out rather than written with a made-up name.
    if (protocol == 17 || protocol == 6) {
        writer.Key("protocol");
        writer.String(protocol == 17 ? "udp" : "tcp");
    }
    writer.EndObject();
    return std::string(text.GetString(), text.GetSize());
}

void DelayDetectionManager::cacheDetectionAddress(const std::string& gameServer, const std::string& detectionAddress)
{
    // A later address for the same game server replaces the earlier one.
    m_detectionAddressCache[gameServer] = detectionAddress;
}

} // namespace kvproxy
