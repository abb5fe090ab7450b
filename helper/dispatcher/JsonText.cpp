// JSON text for log lines. Written through nlohmann-json rather than RapidJSON's writer, whose
// first push onto its empty internal stack does arithmetic on a null pointer (undefined
// behaviour that the sanitizer build stops on).
#include "dispatcher/JsonText.h"

#include <nlohmann/json.hpp>

namespace dispatcher {
namespace {

nlohmann::json toJson(const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return nullptr;
    case rapidjson::kFalseType:
        return false;
    case rapidjson::kTrueType:
        return true;
    case rapidjson::kStringType:
        return std::string(value.GetString(), value.GetStringLength());
    case rapidjson::kNumberType:
        if (value.IsInt64()) {
            return value.GetInt64();
        }
        if (value.IsUint64()) {
            return value.GetUint64();
        }
        return value.GetDouble();
    case rapidjson::kArrayType: {
        nlohmann::json array = nlohmann::json::array();
        for (const rapidjson::Value& element : value.GetArray()) {
            array.push_back(toJson(element));
        }
        return array;
    }
    case rapidjson::kObjectType: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& member : value.GetObject()) {
            object[std::string(member.name.GetString(), member.name.GetStringLength())] = toJson(member.value);
        }
        return object;
    }
    }
    return nullptr;
}

} // namespace

std::string jsonText(const rapidjson::Value& value)
{
    // Invalid UTF-8 in a configuration text is replaced rather than thrown at a log line.
    return toJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace dispatcher
