// The reader of the start configuration: after the check has passed, it writes the document into
// the configuration object (the main record and the main game's record), hands the rate limits,
// the HTTP-filter settings and the delay detection section to their owners, and returns the main
// game id and client mode for the engine client.
#pragma once

#include <cstdint>
#include <string>

namespace kvproxy {

// The section readers of the engine client that the parser calls with the whole start text.
// Each parses the text itself and writes the configuration; none has a result.
class StartSectionReaders {
public:
    virtual ~StartSectionReaders() = default;

    virtual void parseRedirect(const std::string& text) = 0;
    // Only when "client"."isUseMultiTunnel" is true.
    virtual void parseMultiNetLink(const std::string& text) = 0;
    // Only when "server"."LBPort" gives no port: first the links, then the areas.
    virtual void parseMultiLink(const std::string& text) = 0;
    virtual void parseMultiAreaLinks(const std::string& text) = 0;
};

// What the engine client keeps of the start configuration.
struct StartIdentity {
    uint32_t m_mainGameId = 0;
    uint32_t m_clientMode = 0;
};

// Reads a start text that checkStartConfig has passed. False only when the HTTP-filter service
// ports could not be set up; that is decided before anything is written, so a false leaves the
// configuration as it was.
bool parseStartConfig(const std::string& text, StartSectionReaders& readers, StartIdentity& identity);

} // namespace kvproxy
