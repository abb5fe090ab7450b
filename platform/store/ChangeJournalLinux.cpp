// The journal's entries: one property file each, "<time>-<process>-<n>.json", so names sort in
// the order the changes were made.
#include "platform/store/ChangeJournal.h"

#include <dirent.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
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

const char* const kSuffix = ".json";

std::string text(const PropertyDict& dict, const char* name)
{
    const auto entry = dict.find(name);
    return entry != dict.end() && entry->second.text() != nullptr ? *entry->second.text() : std::string();
}

std::optional<int32_t> number(const PropertyDict& dict, const char* name)
{
    const auto entry = dict.find(name);
    if (entry == dict.end() || entry->second.number() == nullptr) {
        return std::nullopt;
    }
    return *entry->second.number();
}

int familyOf(const PropertyDict& dict)
{
    const std::optional<int32_t> version = number(dict, "family");
    return version == 6 ? AF_INET6 : (version == 4 ? AF_INET : 0);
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
    const bool present = std::any_of(inPlace->begin(), inPlace->end(),
                                     [&](const RouteRecord& route) { return isSameRoute(change, route); });
    if (!present) {
        line = "route " + routeText(change) + ": gone already";
        return std::string();
    }
    const int error = changeRoute(false, change);
    if (error != 0 && error != ESRCH && error != ENODEV) {
        return "route " + routeText(change) + ": " + std::strerror(error);
    }
    line = "route " + routeText(change) + ": deleted";
    return std::string();
}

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

// Empty when the entry's change is undone or gone; otherwise why not.
std::string undo(const PropertyDict& entry, std::string& line)
{
    const std::string kind = text(entry, "kind");
    if (kind == "route") {
        RouteChange change;
        change.family = familyOf(entry);
        change.destination = text(entry, "destination");
        change.prefixLength = static_cast<unsigned>(number(entry, "prefixLength").value_or(-1));
        change.gateway = text(entry, "gateway");
        change.interfaceName = text(entry, "interface");
        change.unreachable = number(entry, "unreachable").value_or(0) != 0;
        return undoRoute(change, line);
    }
    if (kind == "address") {
        AddressChange change;
        change.family = familyOf(entry);
        change.interfaceName = text(entry, "interface");
        change.address = text(entry, "address");
        change.prefixLength = static_cast<unsigned>(number(entry, "prefixLength").value_or(-1));
        return undoAddress(change, line);
    }
    if (kind == "forwarding") {
        const std::string path = text(entry, "path");
        const bool before = number(entry, "before").value_or(0) != 0;
        if (!writeIpForwarding(before, path)) {
            return "IP forwarding " + path + ": " + std::strerror(errno);
        }
        line = std::string("IP forwarding back to ") + (before ? "1" : "0");
        return std::string();
    }
    line = "an entry of unknown kind \"" + kind + "\": dropped";
    return std::string();
}

} // namespace

ChangeJournal::ChangeJournal(std::string directory) : m_directory(std::move(directory))
{
}

std::string ChangeJournal::record(const std::string& content)
{
    if (!makeStateDirectories(m_directory)) {
        return std::string();
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%d-%u",
                  static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec),
                  static_cast<int>(getpid()), ++m_sequence);
    return writeStateFileAtomic(m_directory + "/" + name + kSuffix, content) ? std::string(name) : std::string();
}

std::string ChangeJournal::recordRoute(const RouteChange& change)
{
    PropertyDict entry{{"kind", PropertyValue("route")},
                       {"family", PropertyValue(change.family == AF_INET6 ? 6 : 4)},
                       {"destination", PropertyValue(change.destination)},
                       {"prefixLength", PropertyValue(static_cast<int32_t>(change.prefixLength))},
                       {"gateway", PropertyValue(change.gateway)},
                       {"interface", PropertyValue(change.interfaceName)},
                       {"unreachable", PropertyValue(change.unreachable ? 1 : 0)}};
    return record(renderPropertyFile(entry));
}

std::string ChangeJournal::recordAddress(const AddressChange& change)
{
    PropertyDict entry{{"kind", PropertyValue("address")},
                       {"family", PropertyValue(change.family == AF_INET6 ? 6 : 4)},
                       {"interface", PropertyValue(change.interfaceName)},
                       {"address", PropertyValue(change.address)},
                       {"prefixLength", PropertyValue(static_cast<int32_t>(change.prefixLength))}};
    return record(renderPropertyFile(entry));
}

std::string ChangeJournal::recordForwarding(const std::string& path, bool before)
{
    PropertyDict entry{{"kind", PropertyValue("forwarding")},
                       {"path", PropertyValue(path)},
                       {"before", PropertyValue(before ? 1 : 0)}};
    return record(renderPropertyFile(entry));
}

void ChangeJournal::forget(const std::string& entry)
{
    if (!entry.empty()) {
        unlink((m_directory + "/" + entry + kSuffix).c_str());
    }
}

bool ChangeJournal::undoAll(std::vector<std::string>& done)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_directory.c_str())) {
        while (const dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            const size_t suffix = std::strlen(kSuffix);
            if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0) {
                names.push_back(name.substr(0, name.size() - suffix));
            }
        }
        closedir(dir);
    }
    std::sort(names.rbegin(), names.rend());
    for (const std::string& name : names) {
        const std::optional<std::string> content = readStateFile(m_directory + "/" + name + kSuffix);
        const std::optional<PropertyDict> entry = content ? parsePropertyFile(*content) : std::nullopt;
        std::string line;
        const std::string failure = entry ? undo(*entry, line) : std::string();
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
    return !names.empty();
}

} // namespace platform
