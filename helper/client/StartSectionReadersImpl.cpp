// Start configuration section readers bound to the main game.
#include "client/StartSectionReadersImpl.h"

#include "client/MultiLinkReader.h"
#include "client/RedirectReader.h"

namespace kvproxy {

void StartSectionReadersImpl::parseRedirect(const std::string& text)
{
    // The kvproxy:: prefix is needed: inside the class the bare name finds this member first, and
    // the call would recurse without end. In the readers below, the member would hide the
    // two-argument function.
    kvproxy::parseRedirect(text);
}

void StartSectionReadersImpl::parseMultiNetLink(const std::string& text)
{
    kvproxy::parseMultiNetLink(text, m_identity.m_mainGameId);
}

void StartSectionReadersImpl::parseMultiLink(const std::string& text)
{
    kvproxy::parseMultiLink(text, m_identity.m_mainGameId);
}

void StartSectionReadersImpl::parseMultiAreaLinks(const std::string& text)
{
    kvproxy::parseMultiAreaLinks(text, m_identity.m_mainGameId);
}

} // namespace kvproxy
