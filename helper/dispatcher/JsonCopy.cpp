// Recursive deep copy of a RapidJSON value; strings are copied into the target's pool.
#include "dispatcher/JsonCopy.h"

namespace dispatcher {

// Rebuilds the value node by node, calling itself for array elements and for member names and
// values, so the result holds no pointer into the source. The allocator must outlive the result,
// and recursion goes as deep as the nesting.
void copyJson(const rapidjson::Value& from, rapidjson::Value& to, rapidjson::Document::AllocatorType& allocator)
{
    switch (from.GetType()) {
    case rapidjson::kObjectType:
        to.SetObject();
        for (const auto& member : from.GetObject()) {
            rapidjson::Value name;
            rapidjson::Value value;
            copyJson(member.name, name, allocator);
            copyJson(member.value, value, allocator);
            // AddMember moves from both temporaries and leaves them null, so each must be complete
            // by now. Duplicate names are kept.
            to.AddMember(name, value, allocator);
        }
        return;
    case rapidjson::kArrayType:
        to.SetArray();
        to.Reserve(from.Size(), allocator);
        for (const rapidjson::Value& element : from.GetArray()) {
            rapidjson::Value value;
            copyJson(element, value, allocator);
            to.PushBack(value, allocator);
        }
        return;
    case rapidjson::kStringType:
        to.SetString(from.GetString(), from.GetStringLength(), allocator);
        return;
    case rapidjson::kNumberType:
        // Integers are tried before double, which loses exactness above 2^53. For example,
        // 3000000000 fails IsInt and is stored by SetUint.
        if (from.IsInt()) {
            to.SetInt(from.GetInt());
        } else if (from.IsUint()) {
            to.SetUint(from.GetUint());
        } else if (from.IsInt64()) {
            to.SetInt64(from.GetInt64());
        } else if (from.IsUint64()) {
            to.SetUint64(from.GetUint64());
        } else {
            to.SetDouble(from.GetDouble());
        }
        return;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        to.SetBool(from.GetBool());
        return;
    case rapidjson::kNullType:
        to.SetNull();
        return;
    }
}

} // namespace dispatcher
