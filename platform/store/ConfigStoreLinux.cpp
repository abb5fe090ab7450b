// The configuration store over Linux: the default route (rtnetlink), the resolver file and files
// of our own in a state directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/route/DefaultRoute.h"
#include "platform/store/ConfigStore.h"
#include "platform/store/PropertyFile.h"
#include "platform/store/ResolvConf.h"
#include "platform/store/StateFiles.h"

namespace platform {

namespace {

// Serves the system configuration keys from three places: the default route for the two global
// keys, the resolver file for DNS keys, and JSON files in the state directory for the rest. A DNS
// write saves the resolver file's original first and then renders each new version from that copy,
// so repeated writes don't build on one another. The saved original is the shared state: while it
// exists, the resolver file counts as changed, and removing a DNS key, writing the original
// settings back or restoring leftovers all end by putting it back and deleting it.
const std::string kGlobalIpv4 = "State:/Network/Global/IPv4";
const std::string kGlobalIpv6 = "State:/Network/Global/IPv6";
const std::string kServicePrefix = "Setup:/Network/Service/";
const std::string kDnsSuffix = "/DNS";
const char* const kServerAddresses = "ServerAddresses";
const char* const kSearchDomains = "SearchDomains";
// Has no ".json" ending, so no encoded key can collide with it and decodeKey turns it away when
// the directory is scanned.
const char* const kOriginalFile = "resolv.conf.orig";

// True for the prefix, a service id of at least one character, and the suffix. The size test must
// come first: it keeps key.size() - kDnsSuffix.size() from wrapping on a short key, and its ">"
// refuses "Setup:/Network/Service//DNS", whose id is empty.
bool isDnsKey(const std::string& key)
{
    return key.size() > kServicePrefix.size() + kDnsSuffix.size() &&
           key.compare(0, kServicePrefix.size(), kServicePrefix) == 0 &&
           key.compare(key.size() - kDnsSuffix.size(), kDnsSuffix.size(), kDnsSuffix) == 0;
}

// A key as a file name: letters and digits stay, every other byte becomes "_" and two hex digits,
// so no key can name a path outside the state directory ("/", "..") and the name decodes again.
std::string encodeKey(const std::string& key)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : key) {
        // The cast makes bytes above 127 positive, so that byte >> 4 below stays within the 16 hex
        // digits. For example ':' is 0x3a and becomes "_3a", and '_' itself becomes "_5f", which
        // keeps every "_" in a name the start of an escape.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += c;
        } else {
            out += '_';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out + ".json";
}

// Takes lower-case digits only, the form encodeKey writes; -1 marks anything else.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reverses encodeKey: "a_2fb.json" gives "a/b". Names without the suffix, with nothing before it,
// or with a broken escape give nothing, which is how a directory scan passes over ".", ".." and
// files that are not keys.
std::optional<std::string> decodeKey(const std::string& name)
{
    const std::string suffix = ".json";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string out;
    const size_t end = name.size() - suffix.size();
    for (size_t i = 0; i < end; ++i) {
        if (name[i] != '_') {
            out += name[i];
            continue;
        }
        // Both hex digits must lie before the suffix. With "a_2.json" end is 3 and i is 1, so 3 >=
        // 3 refuses it before the "." is read as a digit.
        if (i + 2 >= end) {
            return std::nullopt;
        }
        const int high = hexValue(name[i + 1]);
        const int low = hexValue(name[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const unsigned value = static_cast<unsigned>(high * 16 + low);
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// Lenient on purpose of shape: an absent entry or one that is not an array reads as an empty list,
// and items that are not text are skipped.
std::vector<std::string> textArray(const PropertyDict& dict, const char* name)
{
    std::vector<std::string> out;
    const auto entry = dict.find(name);
    if (entry == dict.end() || entry->second.array() == nullptr) {
        return out;
    }
    for (const PropertyValue& item : *entry->second.array()) {
        if (const std::string* text = item.text()) {
            out.push_back(*text);
        }
    }
    return out;
}

PropertyValue toArray(const std::vector<std::string>& texts)
{
    PropertyArray array;
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return PropertyValue(std::move(array));
}

class LinuxConfigStore : public ConfigStore {
public:
    explicit LinuxConfigStore(const ConfigStoreSettings& settings)
        : m_settings(settings), m_journal(settings.stateDirectory + "/undo", settings.ipForwardingPath)
    {
    }

    // ConfigStore
    std::optional<PropertyValue> copyValue(const std::string& key) override
    {
        // The global keys are read from the routing table on each call and never from the state
        // directory.
        if (key == kGlobalIpv4 || key == kGlobalIpv6) {
            return globalState(key == kGlobalIpv4 ? AF_INET : AF_INET6);
        }
        std::optional<PropertyDict> kept = readKept(key);
        if (!isDnsKey(key)) {
            return kept ? std::optional<PropertyValue>(PropertyValue(std::move(*kept))) : std::nullopt;
        }
        PropertyDict dict = kept ? std::move(*kept) : PropertyDict();
        // The resolver file is the authority for these two entries, so any kept copy is dropped
        // before the file's present values are filled in. The service id plays no part here: each
        // DNS key shows the same resolver file, and only the kept entries differ by key.
        dict.erase(kServerAddresses);
        dict.erase(kSearchDomains);
        const ResolverSettings resolver = parseResolvConf(readStateFile(m_settings.resolvConfPath).value_or(""));
        if (!resolver.servers.empty()) {
            dict[kServerAddresses] = toArray(resolver.servers);
        }
        if (!resolver.searchDomains.empty()) {
            dict[kSearchDomains] = toArray(resolver.searchDomains);
        }
        // A DNS key with no servers, no search list and no kept entries counts as absent, not as
        // an empty dictionary.
        if (dict.empty()) {
            return std::nullopt;
        }
        return PropertyValue(std::move(dict));
    }

    bool setValue(const std::string& key, const PropertyDict& value) override
    {
        // The order matters: a write to a read-only global key is refused before any directory is
        // made, and the directories must exist before a kept file or the original can be written.
        if (key == kGlobalIpv4 || key == kGlobalIpv6 || !makeStateDirectories(m_settings.stateDirectory)) {
            return false;
        }
        if (!isDnsKey(key)) {
            return writeStateFileAtomic(keptPath(key), renderPropertyFile(value));
        }
        return setResolver(key, value);
    }

    bool removeValue(const std::string& key) override
    {
        if (key == kGlobalIpv4 || key == kGlobalIpv6) {
            return false;
        }
        // Success means that something went: the kept file, the changed resolver file, or both.
        bool removed = unlink(keptPath(key).c_str()) == 0;
        if (isDnsKey(key)) {
            // The restore stands on the left of || so that it runs even when the kept file was
            // already removed; the other way round it would be skipped.
            removed = restoreOriginalResolver() || removed;
        }
        return removed;
    }

    bool notifyValue(const std::string&) override
    {
        // Nothing on Linux watches these keys: the C library's resolver notices a changed
        // resolver file by itself.
        return true;
    }

    // Undoes the journal first, then the resolver file. Without a saved original the result is the
    // journal's alone. Kept files of keys other than DNS, such as proxies, are left in place.
    bool restoreLeftovers(std::vector<std::string>* done) override
    {
        std::vector<std::string> undone;
        const bool journal = m_journal.undoAll(undone);
        if (done != nullptr) {
            done->insert(done->end(), undone.begin(), undone.end());
        }
        if (!restoreOriginalResolver()) {
            return journal;
        }
        if (done != nullptr) {
            done->push_back("resolver file: its original put back");
        }
        // The entries kept beside the resolver file (the recorded originals) describe the file
        // that was just put back; they go with it.
        if (DIR* dir = opendir(m_settings.stateDirectory.c_str())) {
            // Names are gathered first and unlinked after the directory is closed, because POSIX
            // leaves open what readdir returns for entries removed during a scan.
            std::vector<std::string> stale;
            while (const dirent* entry = readdir(dir)) {
                const std::optional<std::string> key = decodeKey(entry->d_name);
                if (key && isDnsKey(*key)) {
                    stale.push_back(entry->d_name);
                }
            }
            closedir(dir);
            for (const std::string& name : stale) {
                unlink((m_settings.stateDirectory + "/" + name).c_str());
            }
        }
        return true;
    }

    // The pointer is to a member, so it is valid only as long as the store lives.
    ChangeJournal* changeJournal() override { return &m_journal; }

private:
    std::optional<PropertyValue> globalState(int family) const
    {
        const std::optional<DefaultRoute> route = readDefaultRoute(family);
        if (!route) {
            return std::nullopt;
        }
        PropertyDict dict;
        dict["PrimaryInterface"] = PropertyValue(route->interfaceName);
        // The interface name doubles as the service id, so a default route over "eth0" leads a
        // caller to the key "Setup:/Network/Service/eth0/DNS".
        dict["PrimaryService"] = PropertyValue(route->interfaceName);
        // A route without a gateway yields a dictionary without "Router", so readers must expect
        // the entry to be missing.
        if (!route->gateway.empty()) {
            dict["Router"] = PropertyValue(route->gateway);
        }
        return PropertyValue(std::move(dict));
    }

    std::string keptPath(const std::string& key) const { return m_settings.stateDirectory + "/" + encodeKey(key); }
    std::string originalPath() const { return m_settings.stateDirectory + "/" + kOriginalFile; }

    // Gives nothing both when the file can't be read and when its text doesn't parse.
    std::optional<PropertyDict> readKept(const std::string& key) const
    {
        const std::optional<std::string> text = readStateFile(keptPath(key));
        return text ? parsePropertyFile(*text) : std::nullopt;
    }

    // The resolver file as it was before our first change: {"existed": 0 or 1, "content": text}.
    struct Original {
        // Tells an absent resolver file from an empty one, since content is "" for both: the first
        // is restored by deleting the file, the second by writing an empty one. It is stored as 0
        // or 1 because property values have no boolean kind.
        bool existed = false;
        std::string content;
    };

    std::optional<Original> readOriginal() const
    {
        const std::optional<std::string> text = readStateFile(originalPath());
        const std::optional<PropertyDict> dict = text ? parsePropertyFile(*text) : std::nullopt;
        // Both entries must be present and of the right kind before they are dereferenced below;
        // at() would throw on a missing key and the accessors return null for another kind.
        if (!dict || dict->count("existed") == 0 || dict->count("content") == 0 ||
            dict->at("existed").number() == nullptr || dict->at("content").text() == nullptr) {
            return std::nullopt;
        }
        return Original{*dict->at("existed").number() != 0, *dict->at("content").text()};
    }

    // Keeps the resolver file's original unless one is kept already (the first original wins, as
    // a crashed run's must).
    std::optional<Original> keepOriginal()
    {
        if (std::optional<Original> kept = readOriginal()) {
            return kept;
        }
        Original original;
        // Cleared so that the test below sees an error from this read and not one left by an
        // earlier call. Only ENOENT means that there was no file; after another failure the
        // original is unknown, and recording it as absent would make a later restore delete a real
        // file.
        errno = 0;
        std::optional<std::string> content = readStateFile(m_settings.resolvConfPath);
        if (!content && errno != ENOENT) {
            return std::nullopt;
        }
        original.existed = content.has_value();
        original.content = content.value_or("");
        PropertyDict dict;
        dict["existed"] = PropertyValue(original.existed ? 1 : 0);
        dict["content"] = PropertyValue(original.content);
        // The original must be on disk before the caller touches the resolver file, otherwise a
        // crash in between would leave nothing to restore from. A failed write therefore stops the
        // change.
        if (!writeStateFileAtomic(originalPath(), renderPropertyFile(dict))) {
            return std::nullopt;
        }
        return original;
    }

    // False when no original is kept or it could not be put back. A file that did not exist before
    // is deleted, and finding it already gone counts as success.
    bool restoreOriginalResolver()
    {
        const std::optional<Original> original = readOriginal();
        if (!original) {
            return false;
        }
        const bool restored = original->existed ? replaceFileWhole(m_settings.resolvConfPath, original->content)
                                                : (unlink(m_settings.resolvConfPath.c_str()) == 0 || errno == ENOENT);
        // The copy is dropped only after a successful restore, so a failed one can be tried again.
        // Once it is gone, the next DNS write records a fresh original.
        if (restored) {
            unlink(originalPath().c_str());
        }
        return restored;
    }

    // Splits the dictionary: servers and search list go to the resolver file, the remaining
    // entries to the key's kept file.
    bool setResolver(const std::string& key, const PropertyDict& value)
    {
        const std::optional<Original> original = keepOriginal();
        if (!original) {
            return false;
        }
        const ResolverSettings wanted{textArray(value, kServerAddresses), textArray(value, kSearchDomains)};
        PropertyDict others = value;
        others.erase(kServerAddresses);
        others.erase(kSearchDomains);
        if (others.empty() && wanted == parseResolvConf(original->content)) {
            // Back to where it started: the original file, comments and options included.
            unlink(keptPath(key).c_str());
            return restoreOriginalResolver();
        }
        // Rendered from the original, not from the current file. A refused address or domain gives
        // nothing here, before the resolver file is replaced.
        const std::optional<std::string> rendered = renderResolvConf(original->content, wanted);
        if (!rendered || !replaceFileWhole(m_settings.resolvConfPath, *rendered)) {
            return false;
        }
        // A kept file from an earlier write must go, or copyValue would merge its old entries into
        // the new dictionary.
        if (others.empty()) {
            unlink(keptPath(key).c_str());
            return true;
        }
        return writeStateFileAtomic(keptPath(key), renderPropertyFile(others));
    }

    ConfigStoreSettings m_settings;
    ChangeJournal m_journal;
};

} // namespace

std::shared_ptr<ConfigStore> makeLinuxConfigStore(const ConfigStoreSettings& settings)
{
    return std::make_shared<LinuxConfigStore>(settings);
}

} // namespace platform
