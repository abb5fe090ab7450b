// Table-driven tests of required members for the configuration checks: each member must be
// present and of its JSON class; the first one that is not is noted as an error.
#pragma once

#include <initializer_list>

#include "common/ConfigNotes.h"
#include "common/JsonValue.h"

namespace kvproxy {

using JsonClassTest = bool (*)(const JsonValue*);

struct RequiredKey {
    const char* key;
    JsonClassTest test;
    const char* error; // noted when the member is missing or of another class
};

// False at the first key that fails, after noting its error. `object` may be null or no object:
// then every member is missing.
bool requireKeys(const JsonValue* object, std::initializer_list<RequiredKey> keys, ConfigNotes& notes);

// The same with the error "<objectName> object does not have <key>".
struct RequiredMember {
    const char* key;
    JsonClassTest test;
};
bool requireMembers(const JsonValue* object, const char* objectName, std::initializer_list<RequiredMember> members,
                    ConfigNotes& notes);

} // namespace kvproxy
