// Compact JSON with sorted member names (see the header).
#include "ping/report/SortedJson.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kvproxy {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Walks objects and arrays itself, because handing a container to Accept would write the members
// of nested objects in stored order.
void write(const JsonValue& value, Writer& writer)
{
    if (value.IsObject()) {
        std::vector<const JsonValue::Member*> members;
        for (const auto& member : value.GetObject()) {
            members.push_back(&member);
        }
        // Sorts pointers, so the const value stays untouched. Names compare as unsigned bytes with
        // a prefix first: "Z" before "a", "id" before "id2". The stable sort keeps duplicate names
        // in their stored order.
        std::stable_sort(members.begin(), members.end(), [](const JsonValue::Member* a, const JsonValue::Member* b) {
            return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
                   std::string_view(b->name.GetString(), b->name.GetStringLength());
        });
        writer.StartObject();
        for (const JsonValue::Member* member : members) {
            writer.Key(member->name.GetString(), member->name.GetStringLength());
            write(member->value, writer);
        }
        writer.EndObject();
        return;
    }
    if (value.IsArray()) {
        writer.StartArray();
        for (const JsonValue& element : value.GetArray()) {
            write(element, writer);
        }
        writer.EndArray();
        return;
    }
    // Only strings, numbers, booleans and null get here, and they have no members to sort.
    value.Accept(writer);
}

} // namespace

// The result is copied out with its size because the buffer ends with this function.
std::string writeSortedCompact(const JsonValue& value)
{
    rapidjson::StringBuffer text;
    Writer writer(text);
    write(value, writer);
    return std::string(text.GetString(), text.GetSize());
}

} // namespace kvproxy
