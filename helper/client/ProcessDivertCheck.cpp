// Shape checks of the add and delete process-divert documents.
#include "client/ProcessDivertCheck.h"

#include "client/DivertConfigCheck.h"
#include "common/JsonLookup.h"

namespace kvproxy {

namespace {

// The two error texts in which the add and the delete check differ; the other notes of
// evalDivertKeys are common to both.
struct DivertKeyTexts {
    const char* cn2Missing;
    const char* cn2DownloadMissing;
};

// Tests the keys in a fixed order and stops at the first that fails, so a document with several
// gaps gets one error. Only presence and JSON class count here: the contents of the address lists
// and the value of the id are not looked at.
bool evalDivertKeys(const JsonValue& document, const DivertKeyTexts& texts, ConfigNotes& notes)
{
    const JsonValue* divert = json::objectMember(document, "divert");
    if (divert == nullptr) {
        notes.error("vpn divert config don't have divert object");
        return false;
    }
    if (json::arrayMember(*divert, "server_ip") == nullptr) {
        notes.error("process divert config don't have server ip");
        return false;
    }
    if (json::arrayMember(*divert, "cn2_ip") == nullptr) {
        notes.error(texts.cn2Missing);
        return false;
    }
    if (json::arrayMember(*divert, "cn2_download_ip") == nullptr) {
        notes.error(texts.cn2DownloadMissing);
        return false;
    }
    if (!json::unsignedMember(*divert, "game_id")) {
        notes.error("process divert config don't have game id");
        return false;
    }
    return true;
}

} // namespace

// The keys come first, so the rule check runs only on a document that has its "divert" object.
// When the rules fail, a closing error is added after whatever evalDivertRules noted itself.
bool evalAddProcessDivertConfig(std::string_view text, ConfigNotes& notes)
{
    static constexpr DivertKeyTexts kTexts{"process add divert config don't have cn2 ip",
                                           "process add divert config don't have cn2 download ip"};
    rapidjson::Document document;
    parseConfigText(text, document);
    if (!evalDivertKeys(document, kTexts, notes)) {
        return false;
    }
    if (!evalDivertRules(document, notes)) {
        notes.error("check divert config failed");
        return false;
    }
    return true;
}

// Asks for the same keys as the add, address lists included, but leaves the divert rules
// unchecked.
bool evalDelProcessDivertConfig(std::string_view text, ConfigNotes& notes)
{
    static constexpr DivertKeyTexts kTexts{"process divert config don't have cn2 ip",
                                           "process divert config don't have cn2 download ip"};
    rapidjson::Document document;
    parseConfigText(text, document);
    return evalDivertKeys(document, kTexts, notes);
}

// The logged form of the evaluation: withLoggedNotes supplies the notes and the verdict comes back
// as the return value.
bool checkAddProcessDivertConfig(std::string_view text)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalAddProcessDivertConfig(text, notes); });
}

bool checkDelProcessDivertConfig(std::string_view text)
{
    return withLoggedNotes([&](ConfigNotes& notes) { return evalDelProcessDivertConfig(text, notes); });
}

} // namespace kvproxy
