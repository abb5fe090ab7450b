#include "tun/mac/DSDict.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/MemoryConfigStore.h"

namespace kvproxy {
namespace {

using platform::PropertyDict;
using platform::PropertyValue;

const std::string kKey = "Setup:/Network/Service/S1/DNS";

class DSDictTest : public ::testing::Test {
protected:
    DSDict dict() { return DSDict(m_store, "proxyConnect", kKey); }
    std::shared_ptr<kvtest::MemoryConfigStore> m_store = std::make_shared<kvtest::MemoryConfigStore>();
};

TEST_F(DSDictTest, AbsentKeyIsEmptyAndUnchangedWritesNothing)
{
    DSDict d = dict();
    EXPECT_TRUE(d.original().empty());
    d.prepare_modified();
    EXPECT_FALSE(d.write_modified());
    EXPECT_TRUE(m_store->m_writes.empty());
    EXPECT_EQ("*** DSDict " + kKey + "\nORIG {}\n", d.describe());
}

TEST_F(DSDictTest, MissingEntryIsRecordedAsDeleteMarkerAndRemovedOnRestore)
{
    DSDict d = dict();
    d.save_original("SearchOrder", true);
    d.modified()["SearchOrder"] = PropertyValue(int32_t{5000});
    ASSERT_TRUE(d.write_modified());
    EXPECT_EQ(PropertyValue("proxyConnectDeleteValue"), m_store->dict(kKey)->at("proxyConnectOrigSearchOrder"));
    const std::string description = d.describe();
    EXPECT_EQ(3, std::count(description.begin(), description.end(), '\n')) << "changed: a MODIFIED line";

    // The object that made the records reads only its snapshot and finds none; a new one does.
    d.restore_originals();
    EXPECT_EQ(1u, d.modified().count("proxyConnectOrigSearchOrder"));
    DSDict fresh = dict();
    fresh.restore_originals();
    ASSERT_TRUE(fresh.write_modified());
    EXPECT_TRUE(m_store->dict(kKey)->empty());
}

TEST_F(DSDictTest, RemovedEntryComesBackAndFirstOriginalWins)
{
    m_store->m_values[kKey] = PropertyValue(PropertyDict{{"ServerAddresses", PropertyValue("192.0.2.1")}});
    DSDict first = dict();
    first.save_original("ServerAddresses", true);
    first.modified()["ServerAddresses"] = PropertyValue("10.0.0.1");
    ASSERT_TRUE(first.write_modified());

    DSDict second = dict();
    second.save_original("ServerAddresses", true);
    second.modified()["ServerAddresses"] = PropertyValue("10.0.0.2");
    ASSERT_TRUE(second.write_modified());
    EXPECT_EQ(PropertyValue("192.0.2.1"), m_store->dict(kKey)->at("proxyConnectOrigServerAddresses"));

    DSDict restore = dict();
    restore.restore_originals();
    ASSERT_TRUE(restore.write_modified());
    EXPECT_EQ((PropertyDict{{"ServerAddresses", PropertyValue("192.0.2.1")}}), *m_store->dict(kKey));
}

TEST_F(DSDictTest, RecordsOfAnyKindComeBackAsTheyAre)
{
    const PropertyValue array(platform::PropertyArray{PropertyValue("a")});
    m_store->m_values[kKey] = PropertyValue(PropertyDict{{"proxyConnectOrigList", array},
                                                         {"proxyConnectOrigNumber", PropertyValue(int32_t{7})},
                                                         {"proxyConnectOrig", PropertyValue("not a record")},
                                                         {"otherOrigX", PropertyValue("someone else's")}});
    DSDict d = dict();
    d.restore_originals();
    ASSERT_TRUE(d.write_modified());
    EXPECT_EQ((PropertyDict{{"List", array},
                            {"Number", PropertyValue(int32_t{7})},
                            {"proxyConnectOrig", PropertyValue("not a record")},
                            {"otherOrigX", PropertyValue("someone else's")}}),
              *m_store->dict(kKey));
}

TEST_F(DSDictTest, RestoreWithoutRecordsChangesNothing)
{
    m_store->m_values[kKey] = PropertyValue(PropertyDict{{"a", PropertyValue("b")}});
    DSDict d = dict();
    d.restore_originals();
    EXPECT_FALSE(d.write_modified());
}

TEST_F(DSDictTest, RemoveRefusesUnwrittenChanges)
{
    m_store->m_values[kKey] = PropertyValue(PropertyDict{{"a", PropertyValue("b")}});
    DSDict d = dict();
    d.modified()["a"] = PropertyValue("c");
    EXPECT_THROW(d.remove_from_store(), DSDict::dsdict_error);
    DSDict clean = dict();
    EXPECT_TRUE(clean.remove_from_store());
    EXPECT_FALSE(clean.remove_from_store());
}

TEST_F(DSDictTest, NonDictionaryValueReadsAsEmpty)
{
    m_store->m_values[kKey] = PropertyValue("text");
    EXPECT_TRUE(dict().original().empty());
}

} // namespace
} // namespace kvproxy
