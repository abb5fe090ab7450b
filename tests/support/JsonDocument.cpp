// nlohmann-json values copied into RapidJSON documents.
#include "support/JsonDocument.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/JsonValue.h"

namespace kvtest {

namespace {

// Copies depth first: each child is complete before it is moved into its parent. The allocator
// must belong to the document that will hold the result, because nested values and strings live in
// its memory.
void buildValue(const nlohmann::json& in, rapidjson::Value& out, rapidjson::Document::AllocatorType& allocator)
{
    if (in.is_object()) {
        out.SetObject();
        for (const auto& [key, element] : in.items()) {
            rapidjson::Value child;
            buildValue(element, child, allocator);
            // The key is copied through the allocator, since the nlohmann value that owns it is
            // gone once parseJsonDocument returns.
            out.AddMember(rapidjson::Value(key.c_str(), allocator), child, allocator);
        }
    } else if (in.is_array()) {
        out.SetArray();
        for (const auto& element : in) {
            rapidjson::Value child;
            buildValue(element, child, allocator);
            out.PushBack(child, allocator);
        }
    } else if (in.is_string()) {
        out.SetString(in.get<std::string>().c_str(), allocator);
    } else if (in.is_boolean()) {
        out.SetBool(in.get<bool>());
    } else if (in.is_number_float()) {
        // The order of the number tests matters: is_number_integer is also true for unsigned
        // values, so those are taken first. 5 is stored as unsigned and -5 as signed.
        out.SetDouble(in.get<double>());
    } else if (in.is_number_unsigned()) {
        out.SetUint64(in.get<uint64_t>());
    } else if (in.is_number_integer()) {
        out.SetInt64(in.get<int64_t>());
    } else {
        out.SetNull();
    }
}

} // namespace

rapidjson::Document parseJsonDocument(const std::string& text)
{
    rapidjson::Document document;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // Bad text fails the test but does not stop it; the caller then gets a null document.
    EXPECT_FALSE(parsed.is_discarded()) << text;
    buildValue(parsed, document, document.GetAllocator());
    return document;
}

rapidjson::Document configDocument(const std::string& text)
{
    rapidjson::Document document;
    kvproxy::parseConfigText(text, document);
    return document;
}

} // namespace kvtest
