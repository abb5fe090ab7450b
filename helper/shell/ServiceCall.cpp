// Service call envelope: checked before anything of it is used.
#include "shell/ServiceCall.h"

#include "common/JsonLookup.h"
#include "common/JsonValue.h"

namespace kvshell {

// Checks a frame's body step by step and copies what is valid into a ServiceCall that owns its
// data. Depth is tested first, then syntax, then "id" and "method"; bad arguments do not reject
// the call, they only leave it without any. The two accessors then hand out an argument only if it
// exists and has the type asked for.
std::optional<ServiceCall> parseServiceCall(const std::string& body)
{
    // Every later copy or write of a value recurses once per level: a deeply nested body is no
    // call.
    if (!kvproxy::nestingWithin(body)) {
        return std::nullopt;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject()) {
        return std::nullopt;
    }
    const auto id = document.FindMember("id");
    const auto method = document.FindMember("method");
    // -1, 1.5 and "7" all fail as an id, while 0 passes.
    if (id == document.MemberEnd() || !id->value.IsUint64() || method == document.MemberEnd() ||
        !method->value.IsString()) {
        return std::nullopt;
    }
    ServiceCall call;
    call.id = id->value.GetUint64();
    call.method.assign(method->value.GetString(), method->value.GetStringLength());
    call.args.SetArray();
    const auto args = document.FindMember("args");
    // The copy uses the call's own allocator, since document and its memory end with this
    // function.
    if (args != document.MemberEnd() && args->value.IsArray() &&
        !kvproxy::json::copy(args->value, call.args, call.args.GetAllocator())) {
        call.args.SetArray();
    }
    return call;
}

std::optional<std::string> ServiceCall::objectArgument(size_t index) const
{
    // The index is compared at full width before the cast narrows it.
    if (index >= args.Size() || !args[static_cast<rapidjson::SizeType>(index)].IsObject()) {
        return std::nullopt;
    }
    return kvproxy::json::writeCompact(args[static_cast<rapidjson::SizeType>(index)]);
}

std::optional<std::string> ServiceCall::stringArgument(size_t index) const
{
    if (index >= args.Size() || !args[static_cast<rapidjson::SizeType>(index)].IsString()) {
        return std::nullopt;
    }
    const auto& value = args[static_cast<rapidjson::SizeType>(index)];
    return std::string(value.GetString(), value.GetStringLength());
}

} // namespace kvshell
