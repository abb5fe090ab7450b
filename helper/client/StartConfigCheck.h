// The required-key check of the start configuration. It writes nothing: it decides whether the
// engine may go on to read the document, and notes every missing or mistyped key by name.
// Each check is a pure function of the text (or of a parsed root); the notes keep the order in
// which the lines are to be logged.
#pragma once

#include <string_view>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

// The whole check; logs its notes.
bool checkStartConfig(std::string_view text);
bool checkStartConfig(std::string_view text, ConfigNotes& notes);

// "rpc": optional; when an object, a string "address" and an unsigned "port" up to 65535.
bool checkRpcConfig(std::string_view text, ConfigNotes& notes);
// "multiLink": every link needs a string "server", every path entry a string "ip" and an array
// "tcp_port".
bool checkMultiLinkConfig(std::string_view text, ConfigNotes& notes);
// "multiNetLink", with its "networkSwitch" and "networkCheck" objects.
bool checkMultiNetLinkConfig(const JsonValue& root, ConfigNotes& notes);
bool checkNetworkSwitchConfig(const JsonValue& root, ConfigNotes& notes);
bool checkNetworkCheckConfig(const JsonValue& root, ConfigNotes& notes);

// "tcp" 1, "tls" 2, "udp" 3, "quic" 4 (exact case); any other name is noted and gives 0.
int protocolTypeFromName(std::string_view name, ConfigNotes& notes);

} // namespace kvproxy
