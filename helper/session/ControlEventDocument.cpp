// Writing a control session's event document.
#include "session/ControlEventDocument.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kvproxy {

// Builds the event's JSON object in memory and returns it as a string; lengths are passed
// explicitly, so a zero byte inside a value does not cut it short.
std::string controlEventDocument(const std::string& type, const std::string& eventName, uint32_t code,
                                 const std::string& address, const std::string* area)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("type");
    writer.String(type.c_str(), static_cast<rapidjson::SizeType>(type.size()));
    writer.Key("eventName");
    writer.String(eventName.c_str(), static_cast<rapidjson::SizeType>(eventName.size()));
    writer.Key("errorCode");
    // The code is written signed: 4294967295 appears as -1.
    writer.Int(static_cast<int32_t>(code));
    writer.Key("address");
    writer.String(address.c_str(), static_cast<rapidjson::SizeType>(address.size()));
    // Only a null pointer leaves the key out; an empty area is still written, as "".
    if (area != nullptr) {
        writer.Key("area");
        writer.String(area->c_str(), static_cast<rapidjson::SizeType>(area->size()));
    }
    writer.EndObject();
    return std::string(text.GetString(), text.GetSize());
}

} // namespace kvproxy
