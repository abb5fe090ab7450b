// Reader of the divert document's access link: the cn2 and cn2-download server addresses and the
// three address lists, from "acclink"."cn2_config" or, without "acclink", the legacy "cn2"."server".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

struct Cn2Addresses {
    std::string serverAddr;         // empty when the cn2 line is off or none is given
    std::string downloadServerAddr; // likewise for the cn2 download line
    // A list that is missing or not an array leaves its set as it was (nullopt).
    std::optional<std::set<std::string>> cn2Addrs;
    std::optional<std::set<std::string>> cn2DownloadAddrs;
    std::optional<std::set<std::string>> bgpAddrs;
};

Cn2Addresses readCn2Addresses(const JsonValue& root, ConfigNotes& notes);

// Stores the result into the main record; both server addresses are stored in every case.
void parseCn2Addresses(const JsonValue& root);

} // namespace kvproxy
