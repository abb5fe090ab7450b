// The section readers that the start configuration parser calls, for the engine client's main game
// (read from the identity when each reader runs, after the parser has set it).
#pragma once

#include "client/StartConfigParser.h"

namespace kvproxy {

class StartSectionReadersImpl : public StartSectionReaders {
public:
    explicit StartSectionReadersImpl(const StartIdentity& identity) : m_identity(identity) {}

    // StartSectionReaders
    void parseRedirect(const std::string& text) override;
    void parseMultiNetLink(const std::string& text) override;
    void parseMultiLink(const std::string& text) override;
    void parseMultiAreaLinks(const std::string& text) override;

private:
    const StartIdentity& m_identity;
};

} // namespace kvproxy
