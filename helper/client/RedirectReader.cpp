// The start configuration's "redirect" section.
#include "client/RedirectReader.h"

#include <boost/asio/ip/address.hpp>

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

std::optional<std::string> loopbackInsteadOf(const std::string& text)
{
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
    if (error || address.is_loopback()) {
        return std::nullopt;
    }
    return address.is_v4() ? "127.0.0.1" : "::1";
}

RedirectSettings readRedirect(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    RedirectSettings settings;
    if (const JsonValue* redirect = json::objectMember(document, "redirect")) {
        settings.address = json::textMember(*redirect, "address");
        // The listener takes over connections for this machine's programs only: on any other
        // address other hosts could use it to reach the tunnel. The listener applies the same rule.
        if (settings.address) {
            if (const std::optional<std::string> loopback = loopbackInsteadOf(*settings.address)) {
                notes.addf(NoteLevel::Warn, "redirect address %s is not a loopback address, %s used instead",
                           settings.address->c_str(), loopback->c_str());
                settings.address = *loopback;
            }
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
