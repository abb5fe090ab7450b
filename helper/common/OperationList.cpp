// Walking the operations of one type in an operations document.
#include "common/OperationList.h"

#include <rapidjson/document.h>

#include "common/JsonLookup.h"

namespace kvproxy {

// Parses the text into a document local to the call and hands the value object of each matching
// operation to the callback by reference.
bool forEachOperation(std::string_view text, std::string_view type, const std::function<void(const JsonValue&)>& visit)
{
    rapidjson::Document document;
    // The result code can be dropped: a refused text leaves an object without members, so no list
    // is found and false is returned.
    parseConfigText(text, document);
    const JsonValue* operations = json::arrayMember(document, "operations");
    if (operations == nullptr) {
        return false;
    }
    for (const JsonValue& operation : operations->GetArray()) {
        const JsonValue* value = json::objectMember(operation, "value");
        const JsonValue* name = json::stringMember(operation, "type");
        if (value == nullptr || name == nullptr ||
            std::string_view(name->GetString(), name->GetStringLength()) != type) {
            continue;
        }
        // The value lives in the local document; a visitor that keeps it must copy it.
        visit(*value);
    }
    return true;
}

} // namespace kvproxy
