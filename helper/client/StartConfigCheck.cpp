// The required-key check of the start configuration, with its "rpc" and "multiLink" parts.
#include "client/StartConfigCheck.h"

#include <string>

#include "client/RequiredKeys.h"
#include "common/JsonLookup.h"
#include "common/ip/IPv4Addr.h"
#include "tun/mac/InterfaceName.h"

namespace kvproxy {

namespace {

// Stricter than a plain string test: a key that is present as "" is refused too. The product
// line's "type" and "version" use it.
bool isNonEmptyString(const JsonValue* v)
{
    return json::isString(v) && v->GetStringLength() > 0;
}

bool isPort(const JsonValue* v)
{
    // The class test has to come first, since GetUint may be called only on a value that holds an
    // unsigned 32-bit number. 0 and 65535 pass, 65536 does not.
    return json::isUnsigned(v) && v->GetUint() <= 0xFFFF;
}

// The tun addresses are optional, but a text that is no IPv4 address must not become one.
bool checkTunAddresses(const JsonValue* client, ConfigNotes& notes)
{
    // A key that is missing or not a string passes, because the reader skips it as well. The first
    // illegal text ends the loop, so at most one of the three keys is noted.
    for (const char* key : {"tunIp", "tunMask", "tunGW"}) {
        const JsonValue* value = json::member(client, key);
        if (json::isString(value) && !IPv4::readAddress(json::cText(*value))) {
            notes.addf(NoteLevel::Error, "config client %s is not a legal IPv4 address", key);
            return false;
        }
    }
    // The name goes into the device's options and the system's commands: it must be a name and
    // nothing more.
    const JsonValue* name = json::member(client, "tunName");
    // An empty name is let through here, and readClientKeys stores an empty one too; both sides
    // have to keep agreeing on that.
    if (json::isString(name) && name->GetStringLength() > 0 && !isSafeInterfaceName(json::cText(*name))) {
        notes.error("config client tunName is not a legal interface name");
        return false;
    }
    return true;
}

// Tests the groups one after another and stops at the first that fails, so later groups add no
// notes; the multi-network section is the exception. `root` must be the parsed form of `text`:
// keys are looked up in `root`, while the "multiLink" and "rpc" checks parse `text` again for
// themselves.
bool checkDocument(const JsonValue& root, std::string_view text, ConfigNotes& notes)
{
    const JsonValue* server = json::objectMember(root, "server");
    if (server == nullptr) {
        notes.error("vpn config don't have server");
        return false;
    }
    if (!requireKeys(server,
                     {{"address", json::isString, "config server object does not have legal address"},
                      {"port", json::isSigned, "config server object does not have legal port"}},
                     notes)) {
        return false;
    }
    // The callee has already noted the exact key, so a failure here gives two lines, the specific
    // one first.
    if (!checkMultiLinkConfig(text, notes)) {
        notes.error("config multi link is wrong");
        return false;
    }
    const JsonValue* client = json::objectMember(root, "client");
    if (client == nullptr) {
        notes.error("json handle don't have client object");
        return false;
    }
    if (!requireKeys(client,
                     {{"username", json::isString, "vpn config don't have username"},
                      {"password", json::isString, "vpn config don't have password"},
                      {"sn", json::isString, "vpn config don't have sn"},
                      {"eventId", json::isUnsigned, "vpn config don't have eventId"},
                      {"mode", json::isUnsigned, "vpn config don't have mode"},
                      {"client_type", json::isUnsigned, "vpn config don't have clientType"}},
                     notes)) {
        return false;
    }
    // A failed multi-network section fails the check but lets the later tests note their lines.
    bool result = true;
    // Only a literal true runs this check. readLocalSettings calls parseMultiNetLink under the
    // same flag, so an unused section cannot stop the start.
    if (json::isTrue(json::member(client, "isUseMultiTunnel"))) {
        result = checkMultiNetLinkConfig(root, notes);
    }
    const JsonValue* productLine = json::objectMember(*client, "product_line");
    if (productLine == nullptr) {
        notes.error("proxy config don't have product line object");
        return false;
    }
    if (!requireKeys(productLine,
                     {{"type", isNonEmptyString, "product line object don't have legal type"},
                      {"version", isNonEmptyString, "product line object don't have legal version"}},
                     notes)) {
        return false;
    }
    // The parser reads these as an unsigned number and a string: demand those classes here.
    if (!requireKeys(client,
                     {{"serverid", json::isUnsigned, "vpn config don't have server id object"},
                      {"select_zone_flag", json::isString, "vpn config don't have selecte zone flag object"}},
                     notes)) {
        return false;
    }
    // Unlike "server" and "client", "gameinfo" is not tested for being an object first; whatever
    // the lookup gives goes to requireKeys to judge.
    if (!requireKeys(json::member(root, "gameinfo"), {{"game_id", json::isUnsigned, "vpn config don't have gameid"}},
                     notes)) {
        return false;
    }
    if (!checkRpcConfig(text, notes)) {
        notes.error("vpn config don't have socket proxy config");
        return false;
    }
    if (!checkTunAddresses(client, notes)) {
        return false;
    }
    // By now false can only come from the multi-network section, as each other failure has already
    // returned.
    return result;
}

} // namespace

bool checkStartConfig(std::string_view text)
{
    // Two arguments select the other overload, so this is no recursion. The lambda copies the
    // view, not the characters, which must stay alive until the call returns.
    return withLoggedNotes([text](ConfigNotes& notes) { return checkStartConfig(text, notes); });
}

bool checkStartConfig(std::string_view text, ConfigNotes& notes)
{
    // Owns every value that checkDocument points into, so it has to outlive that call. The outcome
    // of parsing is not tested separately: a document without a "server" object fails at the first
    // test.
    rapidjson::Document document;
    parseConfigText(text, document);
    return checkDocument(document, text, notes);
}

bool checkRpcConfig(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    // An "rpc" of another class counts as a missing one and passes with the debug note.
    const JsonValue* rpc = json::objectMember(document, "rpc");
    if (rpc == nullptr) {
        notes.debug("proxy client start config don't have rpc object");
        return true;
    }
    // A port above 65535 is refused rather than cut to its low 16 bits, which would open the
    // hand-over listener on some unrelated port.
    return requireKeys(rpc,
                       {{"address", json::isString, "proxy client start config don't have rpc address string"},
                        {"port", isPort, "proxy client start config don't have rpc port uint16"}},
                       notes);
}

bool checkMultiLinkConfig(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    const JsonValue* links = json::arrayMember(document, "multiLink");
    // No list is a pass without a note, and an empty array passes as well, since the loop then has
    // nothing to refuse.
    if (links == nullptr) {
        return true;
    }
    for (const JsonValue& link : links->GetArray()) {
        if (!requireKeys(&link, {{"server", json::isString, "multi link info don't have server"}}, notes)) {
            return false;
        }
        const JsonValue* path = json::arrayMember(link, "path");
        if (path == nullptr) {
            // A "path" of another class is no path: the link has no hops to check.
            continue;
        }
        for (const JsonValue& hop : path->GetArray()) {
            if (!requireKeys(&hop,
                             {{"ip", json::isString, "multi link info don't have path ip"},
                              {"tcp_port", json::isArray, "multi link info don't have path tcp_port"}},
                             notes)) {
                return false;
            }
            const JsonValue* proc = json::stringMember(hop, "proc");
            if (proc != nullptr) {
                // The number is dropped on purpose of noting only: an unknown "proc" adds an error
                // line but does not fail the check.
                protocolTypeFromName(std::string_view(proc->GetString(), proc->GetStringLength()), notes);
            }
        }
    }
    return true;
}

int protocolTypeFromName(std::string_view name, ConfigNotes& notes)
{
    static constexpr std::string_view kNames[] = {"tcp", "tls", "udp", "quic"};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (name == kNames[i]) {
            // The position in kNames is the numbering: "udp" at index 2 gives 3. Reordering the
            // table would change the numbers, and the added 1 keeps 0 free for an unknown name.
            return static_cast<int>(i) + 1;
        }
    }
    // A string_view need not end in a NUL, which %s relies on, hence the copy into a std::string.
    notes.addf(NoteLevel::Error, "unkonw protocol type:%s", std::string(name).c_str());
    return 0;
}

} // namespace kvproxy
