// The Linux configuration store over a resolver file and a state directory of the test's own.
// (The global keys come from the routing table; the network namespace tests cover them.)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "platform/store/ConfigStore.h"
#include "platform/store/StateFiles.h"
#include "support/MemoryConfigStore.h"
#include "support/TempDir.h"

namespace platform {
namespace {

using kvtest::fileExists;
using kvtest::readText;
using kvtest::writeText;

const std::string kDnsKey = "Setup:/Network/Service/eth0/DNS";
const std::string kOriginal = "# written by hand\nnameserver 192.0.2.1\nsearch home.example\noptions edns0\n";

class LinuxStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_settings.resolvConfPath = m_dir.file("resolv.conf");
        m_settings.stateDirectory = m_dir.file("state/store");
        m_settings.ipForwardingPath = m_dir.file("ip_forward");
        writeText(m_settings.resolvConfPath, kOriginal);
        m_store = makeLinuxConfigStore(m_settings);
    }

    PropertyDict dnsDict() const
    {
        const std::optional<PropertyValue> value = m_store->copyValue(kDnsKey);
        return value && value->dict() ? *value->dict() : PropertyDict();
    }

    std::vector<std::string> stateFiles() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_settings.stateDirectory.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.push_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        return names;
    }

    kvtest::TempDir m_dir;
    ConfigStoreSettings m_settings;
    std::shared_ptr<ConfigStore> m_store;
};

using kvtest::textArray;

TEST_F(LinuxStore, DnsKeyReadsTheResolverFile)
{
    const PropertyDict dict = dnsDict();
    EXPECT_EQ(textArray({"192.0.2.1"}), dict.at("ServerAddresses"));
    EXPECT_EQ(textArray({"home.example"}), dict.at("SearchDomains"));
}

TEST_F(LinuxStore, DnsWriteKeepsOriginalAndBringsItBackByteForByte)
{
    PropertyDict changed{{"ServerAddresses", textArray({"10.10.10.53"})},
                         {"SearchOrder", PropertyValue(int32_t{5000})},
                         {"proxyConnectOrigServerAddresses", textArray({"192.0.2.1"})}};
    ASSERT_TRUE(m_store->setValue(kDnsKey, changed));
    EXPECT_EQ("# written by hand\noptions edns0\nnameserver 10.10.10.53\n", readText(m_settings.resolvConfPath));
    EXPECT_EQ(changed, dnsDict()) << "entries other than servers and search list are kept beside the file";

    // A second store (a later run) sees the same; writing the original back restores the file.
    const std::shared_ptr<ConfigStore> later = makeLinuxConfigStore(m_settings);
    ASSERT_TRUE(later->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"192.0.2.1"})},
                                                      {"SearchDomains", textArray({"home.example"})}}));
    EXPECT_EQ(kOriginal, readText(m_settings.resolvConfPath));
    EXPECT_TRUE(stateFiles().empty());
}

TEST_F(LinuxStore, RestoreLeftoversPutsTheOriginalBack)
{
    EXPECT_FALSE(m_store->restoreLeftovers()) << "nothing to restore before any change";
    ASSERT_TRUE(m_store->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"10.10.10.53"})},
                                                        {"proxyConnectOrigSearchOrder", PropertyValue("x")}}));
    ASSERT_NE(kOriginal, readText(m_settings.resolvConfPath));

    // The run ends without its reset (a crash); the next run's store restores at start.
    const std::shared_ptr<ConfigStore> next = makeLinuxConfigStore(m_settings);
    EXPECT_TRUE(next->restoreLeftovers());
    EXPECT_EQ(kOriginal, readText(m_settings.resolvConfPath));
    EXPECT_TRUE(stateFiles().empty());
    EXPECT_EQ(0u, dnsDict().count("proxyConnectOrigSearchOrder"));
    EXPECT_FALSE(next->restoreLeftovers());
}

// The change journal: what a run wrote down before a change and did not forget is undone by the next
// run's restore, once; what it forgot (undone by itself) is not touched.
TEST_F(LinuxStore, RestoreLeftoversUndoesTheChangeJournalOnce)
{
    const std::string forwarding = m_settings.ipForwardingPath;
    writeText(forwarding, "0\n");
    ChangeJournal* journal = m_store->changeJournal();
    ASSERT_NE(nullptr, journal);
    ASSERT_FALSE(journal->recordForwarding(forwarding, false).empty());
    writeText(forwarding, "1\n");
    const std::string undone = journal->recordForwarding(m_dir.file("not-touched"), true);
    ASSERT_FALSE(undone.empty());
    journal->forget(undone);
    writeText(m_settings.stateDirectory + "/undo/zzzz.json", "{\"kind\": tru");

    // The run ends without its tear-down (killed); the next run's store undoes what it left.
    const std::shared_ptr<ConfigStore> next = makeLinuxConfigStore(m_settings);
    std::vector<std::string> done;
    EXPECT_TRUE(next->restoreLeftovers(&done));
    EXPECT_EQ("0\n", readText(forwarding));
    EXPECT_FALSE(fileExists(m_dir.file("not-touched")));
    EXPECT_EQ((std::vector<std::string>{"an entry that does not read (zzzz): dropped", "IP forwarding back to 0"}),
              done);
    EXPECT_FALSE(next->restoreLeftovers());
}

// Entries a run of ours never wrote (a corrupt or planted file, a link, a pipe) or wrote in an
// earlier boot are dropped with a line saying why; none of them changes anything.
TEST_F(LinuxStore, RestoreLeftoversDropsWhatNoRunOfThisBootWrote)
{
    const std::string undo = m_settings.stateDirectory + "/undo/";
    ASSERT_TRUE(makeStateDirectories(m_settings.stateDirectory + "/undo"));
    const std::string forwarding = m_settings.ipForwardingPath;
    writeText(forwarding, "1\n");
    const std::string victim = m_dir.file("victim");
    writeText(victim, "keep me\n");
    const std::string forwardingEntry = "{\"kind\": \"forwarding\", \"path\": \"" + forwarding + "\", \"before\": 0";
    writeText(undo + "a.json", forwardingEntry + ", \"boot\": \"an-earlier-boot\"}");
    writeText(undo + "b.json", "{\"kind\": \"forwarding\", \"path\": \"" + victim + "\", \"before\": 0}");
    writeText(undo + "c.json", "{\"kind\": \"route\", \"family\": 4, \"destination\": \"192.0.2.0\", "
                               "\"prefixLength\": -1, \"gateway\": \"\", \"interface\": \"\", \"unreachable\": 0}");
    writeText(undo + "d.json", "{\"kind\": \"address\", \"family\": 4, \"interface\": \"../lo\", "
                               "\"address\": \"192.0.2.1\", \"prefixLength\": 24}");
    writeText(undo + "e.json", "{\"kind\": \"route\", \"family\": 5, \"destination\": \"192.0.2.0\", "
                               "\"prefixLength\": 24}");
    writeText(m_dir.file("elsewhere.json"), forwardingEntry + "}");
    ASSERT_EQ(0, symlink(m_dir.file("elsewhere.json").c_str(), (undo + "f.json").c_str()));
    ASSERT_EQ(0, mkfifo((undo + "g.json").c_str(), 0600));
    writeText(undo + "h.json.tmp", forwardingEntry); // killed half-way through writing it down

    std::vector<std::string> done;
    EXPECT_TRUE(m_store->restoreLeftovers(&done));
    EXPECT_EQ((std::vector<std::string>{
                  "an entry that is no file (g): dropped",
                  "an entry that is no file (f): dropped",
                  "an entry that does not read (e): no address family: dropped",
                  "an entry that does not read (d): no interface name: dropped",
                  "an entry that does not read (c): no prefix length of the family: dropped",
                  "an entry that does not read (b): not the IP forwarding switch " + forwarding + ": dropped",
                  "an entry of an earlier boot (a): dropped",
              }),
              done);
    EXPECT_EQ("1\n", readText(forwarding));
    EXPECT_EQ("keep me\n", readText(victim));
    EXPECT_TRUE(fileExists(m_dir.file("elsewhere.json")));
    const std::vector<std::string> left = [&] {
        std::vector<std::string> names;
        if (DIR* dir = opendir(undo.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.push_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        return names;
    }();
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_FALSE(m_store->restoreLeftovers());
}

TEST_F(LinuxStore, FirstOriginalWinsAcrossWrites)
{
    ASSERT_TRUE(m_store->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"10.0.0.1"})}}));
    ASSERT_TRUE(m_store->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"10.0.0.2"})}}));
    EXPECT_TRUE(m_store->restoreLeftovers());
    EXPECT_EQ(kOriginal, readText(m_settings.resolvConfPath));
}

TEST_F(LinuxStore, MissingResolverFileComesBackMissing)
{
    ASSERT_EQ(0, unlink(m_settings.resolvConfPath.c_str()));
    EXPECT_FALSE(m_store->copyValue(kDnsKey).has_value());
    ASSERT_TRUE(m_store->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"10.0.0.1"})}}));
    EXPECT_EQ("nameserver 10.0.0.1\n", readText(m_settings.resolvConfPath));
    ASSERT_TRUE(m_store->setValue(kDnsKey, PropertyDict{}));
    EXPECT_FALSE(fileExists(m_settings.resolvConfPath));
}

TEST_F(LinuxStore, RefusesServersThatWouldInjectLines)
{
    EXPECT_FALSE(m_store->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"10.0.0.1\noptions debug"})}}));
    EXPECT_FALSE(m_store->setValue(kDnsKey, PropertyDict{{"SearchDomains", textArray({"a.example b"})}}));
    EXPECT_EQ(kOriginal, readText(m_settings.resolvConfPath));
}

TEST_F(LinuxStore, OtherKeysAreKeptInTheStateDirectory)
{
    const std::string key = "Setup:/Network/Service/eth0/Proxies";
    EXPECT_FALSE(m_store->copyValue(key).has_value());
    EXPECT_FALSE(m_store->removeValue(key));
    const PropertyDict proxies{{"ProxyAutoConfigEnable", PropertyValue(int32_t{1})},
                               {"ProxyAutoConfigURLString", PropertyValue("http://pac.example/p.pac")}};
    ASSERT_TRUE(m_store->setValue(key, proxies));
    EXPECT_EQ(PropertyValue(proxies), makeLinuxConfigStore(m_settings)->copyValue(key));
    EXPECT_TRUE(m_store->removeValue(key));
    EXPECT_FALSE(m_store->copyValue(key).has_value());
    EXPECT_EQ(kOriginal, readText(m_settings.resolvConfPath));
}

TEST_F(LinuxStore, KeysNeverNameAPathOutsideTheStateDirectory)
{
    ASSERT_TRUE(m_store->setValue("../../escape", PropertyDict{{"a", PropertyValue("b")}}));
    ASSERT_TRUE(m_store->setValue("..", PropertyDict{{"a", PropertyValue("b")}}));
    EXPECT_FALSE(fileExists(m_dir.file("escape")));
    EXPECT_FALSE(fileExists(m_dir.file("escape.json")));
    EXPECT_EQ(2u, stateFiles().size());
    EXPECT_TRUE(m_store->copyValue("../../escape").has_value());
}

TEST_F(LinuxStore, GlobalKeysCannotBeWritten)
{
    EXPECT_FALSE(m_store->setValue("State:/Network/Global/IPv4", PropertyDict{{"PrimaryService", PropertyValue("x")}}));
    EXPECT_FALSE(m_store->removeValue("State:/Network/Global/IPv6"));
}

TEST_F(LinuxStore, DamagedStateFileReadsAsAbsent)
{
    const std::string key = "State:/Network/Service/proxyConnect/Info";
    ASSERT_TRUE(m_store->setValue(key, PropertyDict{{"PrimaryService", PropertyValue("eth0")}}));
    ASSERT_EQ(1u, stateFiles().size());
    writeText(m_settings.stateDirectory + "/" + stateFiles()[0], "{\"PrimaryService\": tru");
    EXPECT_FALSE(m_store->copyValue(key).has_value());
}

// The resolver file is replaced, never rewritten in place: a link stays a link (the file it leads
// to gets the new text), and the replaced file keeps its owner and mode.
TEST_F(LinuxStore, AResolverWriteKeepsTheFilesLinkOwnerAndMode)
{
    const std::string real = m_dir.file("resolved-stub.conf");
    ASSERT_EQ(0, rename(m_settings.resolvConfPath.c_str(), real.c_str()));
    ASSERT_EQ(0, symlink(real.c_str(), m_settings.resolvConfPath.c_str()));
    ASSERT_EQ(0, chmod(real.c_str(), 0640));
    ASSERT_EQ(0, chown(real.c_str(), 4321, 4322));
    const std::shared_ptr<ConfigStore> store = makeLinuxConfigStore(m_settings);
    ASSERT_TRUE(store->setValue(kDnsKey, PropertyDict{{"ServerAddresses", textArray({"10.0.0.1"})}}));

    struct stat link {};
    ASSERT_EQ(0, lstat(m_settings.resolvConfPath.c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    struct stat file {};
    ASSERT_EQ(0, stat(real.c_str(), &file));
    EXPECT_EQ(0640u, file.st_mode & 07777);
    EXPECT_EQ(4321u, file.st_uid);
    EXPECT_EQ(4322u, file.st_gid);
    EXPECT_EQ("# written by hand\noptions edns0\nnameserver 10.0.0.1\n", readText(real));
}

// A run killed at any moment of a resolver write leaves the file as it was or as it was to be,
// never empty or cut: a child process writes two settings in turn through its own store and is
// killed at random moments; after each kill the file is one of the whole texts.
TEST_F(LinuxStore, AKillAtAnyMomentOfAResolverWriteLeavesAWholeFile)
{
    // A long original (its comments stay in every rewrite) makes each write take a while.
    std::string original;
    for (int line = 0; original.size() < 512 * 1024; ++line) {
        original += "# line " + std::to_string(line) + " of the machine's own comments\n";
    }
    original += "nameserver 192.0.2.1\n";
    writeText(m_settings.resolvConfPath, original);
    const PropertyDict settings[] = {PropertyDict{{"ServerAddresses", textArray({"10.0.0.1"})}},
                                     PropertyDict{{"ServerAddresses", textArray({"10.0.0.2", "10.0.0.3"})}}};
    // The whole texts the two writes leave (the first one also keeps the original aside).
    std::set<std::string> whole{original};
    {
        const std::shared_ptr<ConfigStore> store = makeLinuxConfigStore(m_settings);
        for (const PropertyDict& setting : settings) {
            ASSERT_TRUE(store->setValue(kDnsKey, setting));
            whole.insert(readText(m_settings.resolvConfPath));
        }
    }
    ASSERT_EQ(3u, whole.size());
    std::set<size_t> sizes;
    for (const std::string& text : whole) {
        sizes.insert(text.size());
    }

    std::mt19937 random(74);
    std::uniform_int_distribution<int> pause(0, 200000); // microseconds: a few writes' time
    constexpr int kKills = 60;
    int cut = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            const std::shared_ptr<ConfigStore> store = makeLinuxConfigStore(m_settings);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) {
                _exit(1);
            }
            for (size_t turn = 0;; ++turn) {
                store->setValue(kDnsKey, settings[turn % 2]);
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1)); // the child writes from here on
        close(ready[0]);
        // Killed after a random pause, or at once when the file is seen with a size no whole text
        // has (a write in place would show that while it is under way).
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause(random));
        struct stat seen {};
        while (std::chrono::steady_clock::now() < until) {
            if (stat(m_settings.resolvConfPath.c_str(), &seen) == 0 &&
                sizes.count(static_cast<size_t>(seen.st_size)) == 0) {
                break;
            }
        }
        ASSERT_EQ(0, ::kill(child, SIGKILL));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
        const std::string left = readText(m_settings.resolvConfPath);
        if (whole.count(left) == 0) {
            if (++cut == 1) {
                ADD_FAILURE() << "kill " << kill << " left " << left.size() << " bytes that are no whole text";
            }
        }
    }
    EXPECT_EQ(0, cut) << "of " << kKills << " kills";
}

} // namespace
} // namespace platform
