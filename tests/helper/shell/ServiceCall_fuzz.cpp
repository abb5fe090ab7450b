// Feeds arbitrary frame bodies to the service channel's call envelope: nothing may crash, and an
// argument the envelope hands on as an object is always a document the engine can read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "shell/ServiceCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::optional<kvshell::ServiceCall> call = kvshell::parseServiceCall(body);
    if (!call) {
        return 0;
    }
    for (size_t index = 0; index < 3; ++index) {
        if (std::optional<std::string> object = call->objectArgument(index)) {
            rapidjson::Document again;
            again.Parse(object->c_str(), object->size());
            if (again.HasParseError() || !again.IsObject()) {
                std::abort();
            }
        }
        call->stringArgument(index);
    }
    return 0;
}
