// Required-member tables of the configuration checks.
#include "client/RequiredKeys.h"

namespace kvproxy {

// Table order decides which error is reported. A missing member reaches the test as null, so the
// test itself must reject null. An empty table passes.
bool requireKeys(const JsonValue* object, std::initializer_list<RequiredKey> keys, ConfigNotes& notes)
{
    for (const RequiredKey& key : keys) {
        if (!key.test(json::member(object, key.key))) {
            notes.error(key.error);
            return false;
        }
    }
    return true;
}

// With objectName "server" and key "port" the note reads "server object does not have port", also
// when the member exists in another class.
bool requireMembers(const JsonValue* object, const char* objectName, std::initializer_list<RequiredMember> members,
                    ConfigNotes& notes)
{
    for (const RequiredMember& member : members) {
        if (!member.test(json::member(object, member.key))) {
            notes.addf(NoteLevel::Error, "%s object does not have %s", objectName, member.key);
            return false;
        }
    }
    return true;
}

} // namespace kvproxy
