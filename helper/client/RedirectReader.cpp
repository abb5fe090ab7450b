// The start configuration's "redirect" section.
#include "client/RedirectReader.h"

#include "common/ClientConfigure.h"
#include "common/JsonLookup.h"

namespace kvproxy {

RedirectSettings readRedirect(std::string_view text, ConfigNotes& notes)
{
    rapidjson::Document document;
    parseConfigText(text, document);
    RedirectSettings settings;
    if (const JsonValue* redirect = json::objectMember(document, "redirect")) {
        settings.address = json::textMember(*redirect, "address");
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
