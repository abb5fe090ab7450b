// Check of the start configuration's "multiNetLink" section: the switch between Wi-Fi and mobile
// links and its check points.
#include "client/RequiredKeys.h"
#include "client/StartConfigCheck.h"

namespace kvproxy {

namespace {

// Checks the "multiNetLink" section from the outside in and stops at the first part that fails, so
// later parts are not looked at. checkMultiNetLinkConfig() tests the section and its switch, then
// hands the root to checkNetworkSwitchConfig() and checkNetworkCheckConfig(), which look up their
// own objects again through multiNetLinkMember(). All of them share the caller's notes.
const JsonValue* multiNetLinkMember(const JsonValue& root, const char* name)
{
    return json::member(json::member(root, "multiNetLink"), name);
}

} // namespace

bool checkMultiNetLinkConfig(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* multiNetLink = json::member(root, "multiNetLink");
    if (!json::isObject(multiNetLink)) {
        notes.error("json handle don't have multiNetLink object");
        return false;
    }
    if (!requireMembers(multiNetLink, "multiNetLink", {{"enable", json::isBool}}, notes)) {
        return false;
    }
    // A section that is switched off gives false just as a malformed one does; only the note tells
    // the two apart.
    if (!json::isTrue(json::member(multiNetLink, "enable"))) {
        notes.error("multiNetLinkEnable is false");
        return false;
    }
    // The order matters: "networkSwitch" is known to be an object before the second call looks
    // into it.
    if (!requireMembers(multiNetLink, "multiNetLink", {{"networkSwitch", json::isObject}}, notes) ||
        !checkNetworkSwitchConfig(root, notes)) {
        return false;
    }
    if (!requireMembers(multiNetLink, "multiNetLink", {{"networkCheck", json::isObject}}, notes)) {
        return false;
    }
    return checkNetworkCheckConfig(root, notes);
}

bool checkNetworkSwitchConfig(const JsonValue& root, ConfigNotes& notes)
{
    const JsonValue* networkSwitch = multiNetLinkMember(root, "networkSwitch");
    if (!requireMembers(networkSwitch, "networkSwitch", {{"enable", json::isBool}}, notes)) {
        return false;
    }
    // A false here also ends the outer check, so "networkCheck" is not examined when the switch is
    // off.
    if (!json::isTrue(json::member(networkSwitch, "enable"))) {
        notes.error("networkSwitchEnable is false");
        return false;
    }
    return requireMembers(networkSwitch, "networkSwitch",
                          {{"compareTimes", json::isUnsigned},
                           {"compareInterval", json::isUnsigned},
                           {"packetLossVSdelay", json::isString},
                           {"wifiVS4G", json::isString}},
                          notes);
}

bool checkNetworkCheckConfig(const JsonValue& root, ConfigNotes& notes)
{
    struct CheckPoint {
        const char* name;
        const char* target; // the member naming what is probed
        JsonClassTest targetTest;
    };
    // One row per check point, since only the probed member differs: "publicCheckPoint" needs an
    // "address" array, the other two an unsigned "port".
    static constexpr CheckPoint kCheckPoints[] = {
        {"gatewayCheckPoint", "port", json::isUnsigned},
        {"publicCheckPoint", "address", json::isArray},
        {"nodeCheckPoint", "port", json::isUnsigned},
    };
    const JsonValue* networkCheck = multiNetLinkMember(root, "networkCheck");
    for (const CheckPoint& point : kCheckPoints) {
        if (!requireMembers(networkCheck, "networkCheck", {{point.name, json::isObject}}, notes)) {
            return false;
        }
        const JsonValue* object = json::member(networkCheck, point.name);
        // Only the type of "enable" is tested, unlike in the two checks above: a point with
        // "enable" false passes, but must still carry its "method" and target.
        if (!requireMembers(object, point.name,
                            {{"enable", json::isBool}, {"method", json::isString}, {point.target, point.targetTest}},
                            notes)) {
            return false;
        }
    }
    return true;
}

} // namespace kvproxy
