// The start configuration's "redirect" section.
#include "client/RedirectReader.h"

#include <boost/asio/ip/address.hpp>

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

bool isLoopbackAddressText(const std::string& text)
{
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
    return !error && address.is_loopback();
}

RedirectSettings readRedirect(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    RedirectSettings settings;
    if (const JsonValue* redirect = json::objectMember(document, "redirect")) {
        settings.address = json::textMember(*redirect, "address");
        // The listener takes over connections for this machine's programs only: on any other
        // address other hosts could use it to reach the tunnel.
        if (settings.address && !isLoopbackAddressText(*settings.address)) {
            notes.addf(NoteLevel::Warn, "redirect address %s is not a loopback address, refused",
                       settings.address->c_str());
            settings.address.reset();
        }
        settings.port = json::portMember(*redirect, "port", notes);
    }
    return settings;
}

void parseRedirect(std::string_view text)
{
    RedirectSettings settings = withLoggedNotes([&](ConfigNotes& notes) { return readRedirect(text, notes); });
    ClientConfigure* config = Singleton<ClientConfigure>::instance();
    if (settings.address) {
        config->m_redirectAddress = std::move(*settings.address);
    }
    if (settings.port) {
        config->m_redirectPort = *settings.port;
    }
}

} // namespace kvproxy
