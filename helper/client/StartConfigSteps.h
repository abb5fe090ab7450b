// The groups of steps of the start configuration reader, in the order it runs them. Each works
// on the parsed root and writes the configuration singleton.
#pragma once

#include <string>

#include "client/StartConfigParser.h"
#include "common/JsonValue.h"

namespace kvproxy {

// Main game id and its record, the custom profile, identity, server address, mode, product line,
// authentication method and transport switches.
void readGameAndClient(const JsonValue& root, const std::string& text, StartIdentity& identity);
// Local RPC endpoint, redirect, session, tun, routing mark, rate limits and the multi-network link.
void readLocalSettings(const JsonValue& root, const std::string& text, StartSectionReaders& readers);
// The HTTP-filter settings of the custom profile; the controller's ports are already set up.
void readHttpFilter(const JsonValue& root);
// The window list and the per-process limits.
void readWindowsAndLimits(const JsonValue& root);
// The LB port of "server", or else the multi-link sections.
void readControlPorts(const JsonValue& root, const std::string& text, StartSectionReaders& readers);
// The TLS server names.
void readTlsNames(const JsonValue& root);

// The custom profile's "superProxy" object, or nullptr.
const JsonValue* superProxySettings(const JsonValue& root);

} // namespace kvproxy
