/*
 * Picks a document's game number: the text overload parses, then asks the tree overload.
 */
#include "client/DivertGameId.h"

#include "common/JsonLookup.h"

namespace kvproxy {

uint32_t rootGameId(const JsonValue& root)
{
    if (const JsonValue* id = json::member(root, "game_id")) {
        // A mistyped value still ends the search: "game_id":"7" beside "gameid":5 gives 0, not 5.
        return json::isUnsigned(id) ? id->GetUint() : 0;
    }
    if (const JsonValue* id = json::member(root, "gameid")) {
        return json::isUnsigned(id) ? id->GetUint() : 0;
    }
    return 0;
}

uint32_t rootGameId(std::string_view documentText)
{
    rapidjson::Document document;
    parseConfigText(documentText, document);
    return rootGameId(document);
}

} // namespace kvproxy
