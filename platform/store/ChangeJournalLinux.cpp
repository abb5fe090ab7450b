// The journal's entries: one property file each, "<time>-<process>-<n>.json", so names sort in
// the order the changes were made.
#include "platform/store/ChangeJournal.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/netif/IpForwarding.h"
#include "platform/store/PropertyFile.h"
#include "platform/store/StateFiles.h"

namespace platform {

namespace {

// Entry names travel without this ending: record returns them so, and forget and undoAll add it
// again to reach the file.
const char* const kSuffix = ".json";

// A missing property and one that is not text both read as an empty string, so the callers need
// only one check to refuse either.
std::string text(const PropertyDict& dict, const char* name)
{
    const auto entry = dict.find(name);
    return entry != dict.end() && entry->second.text() != nullptr ? *entry->second.text() : std::string();
}

// Keeps "missing or no number" apart from a stored 0, which is a valid value for several
// properties.
std::optional<int32_t> number(const PropertyDict& dict, const char* name)
{
    const auto entry = dict.find(name);
    if (entry == dict.end() || entry->second.number() == nullptr) {
        return std::nullopt;
    }
    return *entry->second.number();
}

// The kernel's name of this boot. A change written down in another boot went with that boot: routes,
// addresses and IP forwarding are not kept across a restart.
const char* const kBootIdPath = "/proc/sys/kernel/random/boot_id";

// The kernel ends the line with a newline; it is stripped because undo compares the id for
// equality with the one in an entry. Empty when the file cannot be read.
std::string currentBootId()
{
    std::string id = readStateFile(kBootIdPath).value_or("");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
        id.pop_back();
    }
    return id;
}

// The entry's family (4 or 6) as AF_INET or AF_INET6; 0 for any other value.
int familyOf(const PropertyDict& dict)
{
    const std::optional<int32_t> version = number(dict, "family");
    return version == 6 ? AF_INET6 : (version == 4 ? AF_INET : 0);
}

// The 16 bytes hold an address of either family. inet_pton takes numeric text only, so a host name
// is refused here.
bool isAddress(int family, const std::string& text)
{
    unsigned char bytes[16];
    return (family == AF_INET || family == AF_INET6) && inet_pton(family, text.c_str(), bytes) == 1;
}

// A name the kernel could have given an interface: 1 to 15 bytes, no "/", no blank, not "." or "..".
bool isInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() >= IF_NAMESIZE || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' '; });
}

// The entry's prefix length when it is one of the family's; nothing otherwise.
std::optional<unsigned> prefixOf(const PropertyDict& dict, int family)
{
    const std::optional<int32_t> length = number(dict, "prefixLength");
    // The limit depends on the family: 64 passes for IPv6 and is refused for IPv4, where 32 is the
    // longest.
    if (!length || *length < 0 || *length > (family == AF_INET6 ? 128 : 32)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(*length);
}

// The route a route entry names, or why it names none the engine writes down.
std::string readRoute(const PropertyDict& entry, RouteChange& change)
{
    change.family = familyOf(entry);
    if (change.family == 0) {
        return "no address family";
    }
    change.destination = text(entry, "destination");
    if (!isAddress(change.family, change.destination)) {
        return "no destination address";
    }
    const std::optional<unsigned> prefix = prefixOf(entry, change.family);
    if (!prefix) {
        return "no prefix length of the family";
    }
    change.prefixLength = *prefix;
    change.gateway = text(entry, "gateway");
    // A route may have neither router nor interface, as an unreachable one can, so empty text
    // passes here and for the interface; only text that is present must be well formed.
    if (!change.gateway.empty() && !isAddress(change.family, change.gateway)) {
        return "a router that is no address";
    }
    change.interfaceName = text(entry, "interface");
    if (!change.interfaceName.empty() && !isInterfaceName(change.interfaceName)) {
        return "no interface name";
    }
    // An entry without this property counts as an ordinary route; a number other than 0 or 1 is
    // refused instead of being taken as true.
    const int32_t unreachable = number(entry, "unreachable").value_or(0);
    if (unreachable != 0 && unreachable != 1) {
        return "no route type";
    }
    change.unreachable = unreachable == 1;
    return std::string();
}

// Gives an empty string when the entry is sound, otherwise the reason it is not; `change` may then
// be half filled and must not be used. Unlike a route's, the interface name is required.
std::string readAddressChange(const PropertyDict& entry, AddressChange& change)
{
    change.family = familyOf(entry);
    if (change.family == 0) {
        return "no address family";
    }
    change.interfaceName = text(entry, "interface");
    if (!isInterfaceName(change.interfaceName)) {
        return "no interface name";
    }
    change.address = text(entry, "address");
    if (!isAddress(change.family, change.address)) {
        return "no address";
    }
    const std::optional<unsigned> prefix = prefixOf(entry, change.family);
    if (!prefix) {
        return "no prefix length of the family";
    }
    change.prefixLength = *prefix;
    return std::string();
}

std::string routeText(const RouteChange& change)
{
    std::string out =
        (change.unreachable ? "unreachable " : "") + change.destination + "/" + std::to_string(change.prefixLength);
    if (!change.gateway.empty()) {
        out += " via " + change.gateway;
    }
    if (!change.interfaceName.empty()) {
        out += " dev " + change.interfaceName;
    }
    return out;
}

// Deletes the route when the table still has it as it was added. Empty, or why it stays written down.
std::string undoRoute(const RouteChange& change, std::string& line)
{
    const std::optional<std::vector<RouteRecord>> inPlace = routesInPlaceOf(change);
    if (!inPlace) {
        return "the routing table cannot be read";
    }
    // Written down before it was added: only a route the engine's add left in the table is undone.
    // Killed between the two, the route was never added, and the same route added by another since
    // carries another protocol number.
    const bool present = std::any_of(inPlace->begin(), inPlace->end(), [&](const RouteRecord& route) {
        return isSameRoute(change, route) && route.protocol == kEngineRouteProtocol;
    });
    // Both cases count as finished: the empty result makes undoAll forget the entry, and the line
    // tells whether an equal route with another protocol number was left alone.
    if (!present) {
        const bool another = std::any_of(inPlace->begin(), inPlace->end(),
                                         [&](const RouteRecord& route) { return isSameRoute(change, route); });
        line = "route " + routeText(change) + (another ? ": added by another, left in place" : ": gone already");
        return std::string();
    }
    const int error = changeRoute(false, change);
    // The route or its interface can vanish between the reading of the table and this call. ESRCH
    // and ENODEV therefore mean there is nothing left to delete; other errors keep the entry.
    if (error != 0 && error != ESRCH && error != ENODEV) {
        return "route " + routeText(change) + ": " + std::strerror(error);
    }
    line = "route " + routeText(change) + ": deleted";
    return std::string();
}

// Tries the deletion without looking first, since an address carries no mark here of who added it.
// An address or an interface that is missing already counts as undone.
std::string undoAddress(const AddressChange& change, std::string& line)
{
    const std::string what =
        "address " + change.address + "/" + std::to_string(change.prefixLength) + " dev " + change.interfaceName;
    const int error = changeAddress(false, change);
    if (error != 0 && error != EADDRNOTAVAIL && error != ENODEV) {
        return what + ": " + std::strerror(error);
    }
    line = what + (error == 0 ? ": deleted" : ": gone already");
    return std::string();
}

} // namespace

ChangeJournal::ChangeJournal(std::string directory, std::string forwardingPath)
    : m_directory(std::move(directory)), m_forwardingPath(std::move(forwardingPath)), m_bootId(currentBootId())
{
}

// The name is returned only when the file was written, so a caller holding a name can rely on
// there being an entry to forget. The same m_sequence serves the three kinds of change.
std::string ChangeJournal::record(PropertyDict entry)
{
    // Must go in before the entry is rendered. When the id is unknown the property is left out,
    // and undo then skips the boot check for that entry.
    if (!m_bootId.empty()) {
        entry["boot"] = PropertyValue(m_bootId);
    }
    const std::string content = renderPropertyFile(entry);
    if (!makeStateDirectories(m_directory)) {
        return std::string();
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    // The time in nanoseconds is padded to 16 hex digits so that text order is time order: one
    // second is 000000003b9aca00, and without the zeros a shorter number could sort after a longer
    // one. The process id and the counter keep entries made at the same instant apart.
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%d-%u",
                  static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec),
                  static_cast<int>(getpid()), ++m_sequence);
    return writeStateFileAtomic(m_directory + "/" + name + kSuffix, content) ? std::string(name) : std::string();
}

// The family is stored as 4 or 6, not as the system's constant, and the flag as 0 or 1; familyOf
// and readRoute turn them back. The property names must match those the reader asks for.
std::string ChangeJournal::recordRoute(const RouteChange& change)
{
    PropertyDict entry{{"kind", PropertyValue("route")},
                       {"family", PropertyValue(change.family == AF_INET6 ? 6 : 4)},
                       {"destination", PropertyValue(change.destination)},
                       {"prefixLength", PropertyValue(static_cast<int32_t>(change.prefixLength))},
                       {"gateway", PropertyValue(change.gateway)},
                       {"interface", PropertyValue(change.interfaceName)},
                       {"unreachable", PropertyValue(change.unreachable ? 1 : 0)}};
    return record(std::move(entry));
}

std::string ChangeJournal::recordAddress(const AddressChange& change)
{
    PropertyDict entry{{"kind", PropertyValue("address")},
                       {"family", PropertyValue(change.family == AF_INET6 ? 6 : 4)},
                       {"interface", PropertyValue(change.interfaceName)},
                       {"address", PropertyValue(change.address)},
                       {"prefixLength", PropertyValue(static_cast<int32_t>(change.prefixLength))}};
    return record(std::move(entry));
}

std::string ChangeJournal::recordForwarding(const std::string& path, bool before)
{
    PropertyDict entry{{"kind", PropertyValue("forwarding")},
                       {"path", PropertyValue(path)},
                       {"before", PropertyValue(before ? 1 : 0)}};
    return record(std::move(entry));
}

// An empty result means the entry is finished and may be removed, whether its change was undone,
// was gone already or could not be understood. Text in the result means the change may still
// stand, and undoAll keeps the file.
std::string ChangeJournal::undo(const std::string& name, const PropertyDict& entry, std::string& line) const
{
    const std::string boot = text(entry, "boot");
    if (!boot.empty() && boot != m_bootId) {
        // Nothing of it outlived that boot; what holds its place now is another's.
        line = "an entry of an earlier boot (" + name + "): dropped";
        return std::string();
    }
    const std::string kind = text(entry, "kind");
    // A sound entry returns from inside its branch; one with a defect falls through to the end,
    // where the reason goes into the line and the entry is dropped.
    std::string malformed;
    if (kind == "route") {
        RouteChange change;
        malformed = readRoute(entry, change);
        if (malformed.empty()) {
            return undoRoute(change, line);
        }
    } else if (kind == "address") {
        AddressChange change;
        malformed = readAddressChange(entry, change);
        if (malformed.empty()) {
            return undoAddress(change, line);
        }
    } else if (kind == "forwarding") {
        // A missing number compares unequal to both 0 and 1, so it is refused below just as a 2
        // would be.
        const std::optional<int32_t> before = number(entry, "before");
        // The path in the file is only compared, never opened: the write goes to the journal's own
        // path, so an entry cannot choose which file is written.
        if (text(entry, "path") != m_forwardingPath) {
            malformed = "not the IP forwarding switch " + m_forwardingPath;
        } else if (before != 0 && before != 1) {
            malformed = "no value to put back";
        } else {
            if (!writeIpForwarding(before == 1, m_forwardingPath)) {
                return "IP forwarding " + m_forwardingPath + ": " + std::strerror(errno);
            }
            line = std::string("IP forwarding back to ") + (before == 1 ? "1" : "0");
            return std::string();
        }
    } else {
        malformed = "of unknown kind \"" + kind + "\"";
    }
    line = "an entry that does not read (" + name + "): " + malformed + ": dropped";
    return std::string();
}

// The result of unlink is ignored: an entry whose file is gone already is as good as forgotten.
void ChangeJournal::forget(const std::string& entry)
{
    if (!entry.empty()) {
        unlink((m_directory + "/" + entry + kSuffix).c_str());
    }
}

// Gathers the names first and works through them afterwards, so that entries are taken in sorted
// order and the directory is not being read while they are removed. A directory that cannot be
// opened, such as one not made yet, gives no names and the result false.
bool ChangeJournal::undoAll(std::vector<std::string>& done)
{
    const size_t suffix = std::strlen(kSuffix);
    // A file with this longer ending does not end in the plain suffix, so it cannot be taken for
    // an entry below.
    const std::string halfWritten = std::string(kSuffix) + ".tmp";
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_directory.c_str())) {
        while (const dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            if (name.size() > halfWritten.size() &&
                name.compare(name.size() - halfWritten.size(), halfWritten.size(), halfWritten) == 0) {
                // Killed while writing it down: the change it was for was not made.
                unlink((m_directory + "/" + name).c_str());
            } else if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0) {
                names.push_back(name.substr(0, name.size() - suffix));
            }
        }
        closedir(dir);
    }
    // Sorting through reverse iterators puts the largest name, the newest change, first. The order
    // matters when one setting was changed twice: with 0 recorded before the first change and 1
    // before the second, undoing newest first writes 1 and then 0, the original value; the other
    // way round would leave 1.
    std::sort(names.rbegin(), names.rend());
    for (const std::string& name : names) {
        const std::string path = m_directory + "/" + name + kSuffix;
        struct stat info {};
        // lstat judges the name itself: a link is seen as a link, whatever it points to, and is
        // not followed.
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            // Not a file this journal writes (a link, a pipe that would block the read, a folder).
            if (!S_ISDIR(info.st_mode)) {
                // Removes the link or pipe itself, not what a link points to. A directory is left
                // where it is, since unlink does not remove one.
                unlink(path.c_str());
            }
            done.push_back("an entry that is no file (" + name + "): dropped");
            continue;
        }
        const std::optional<std::string> content = readStateFile(path);
        // A file that cannot be read and one that does not parse both give nothing here; the
        // failure text then stays empty, so such an entry is forgotten below.
        const std::optional<PropertyDict> entry = content ? parsePropertyFile(*content) : std::nullopt;
        std::string line;
        const std::string failure = entry ? undo(name, *entry, line) : std::string();
        if (!entry) {
            line = "an entry that does not read (" + name + "): dropped";
        }
        if (failure.empty()) {
            forget(name);
            done.push_back(line);
        } else {
            done.push_back(failure + ": kept for the next time");
        }
    }
    // Tells whether entries were found, not whether they were undone: it is true even when each
    // was dropped or kept. Half-written files do not count.
    return !names.empty();
}

} // namespace platform
