/*
 * Checks the lookup of country codes by address in an mmdb file. One table covers the decoding of
 * stored hex text into a code, and the other tests open a real fixture, a missing file and a FIFO.
 * Whatever goes wrong, the adapter can still be built, reports that it is not open and answers
 * with an empty string.
 */
#include "divert/MmdbAdapter.h"

#include "helper/dispatcher/DispatcherTestSupport.h"
#include "support/FifoTrap.h"
#include "support/TempDir.h"

namespace kvproxy {
namespace {

struct ValueCase {
    const char* name;
    std::string text;
    std::string expected;
};

class MmdbValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(MmdbValue, Decodes)
{
    EXPECT_EQ(MmdbAdapter::decodeValue(GetParam().text), GetParam().expected);
}

// The rows agree with a first byte that is XORed into each byte after it: in "5a1914", 0x19 ^ 0x5a
// is 'C' and 0x14 ^ 0x5a is 'N'. A result of zero ends the text, and 35 data bytes are cut to 32.
INSTANTIATE_TEST_SUITE_P(Table, MmdbValue,
                         ::testing::Values(ValueCase{"TwoBytes", "5a1914", "CN"}, ValueCase{"UpperHex", "5A1914", "CN"},
                                           ValueCase{"KeyOnly", "5a", ""}, ValueCase{"KeyAndOneDigit", "5a1", ""},
                                           ValueCase{"NotHex", "5a19g4", ""}, ValueCase{"ZeroEnds", "5a195a14", "C"},
                                           ValueCase{"AtMost32Bytes", "00" + std::string(70, '4'),
                                                     std::string(32, 'D')}),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(MmdbAdapter, LooksUpTheFixtureAsMmdblookupSeesIt)
{
    const std::string& path = dispatcher::test::installGeoipFixture();
    // The file is checked with libmaxminddb's own tool before the adapter reads it.
    const std::string listed = kvtest::runOrFail({"mmdblookup", "--file", path, "--ip", "1.2.3.4"});
    EXPECT_NE(listed.find("\"5a1914\""), std::string::npos) << listed;

    MmdbAdapter adapter(path);
    EXPECT_TRUE(adapter.isOpen());
    EXPECT_EQ(adapter.lookUp("1.2.3.4"), "CN");
    EXPECT_EQ(adapter.lookUp("5.6.255.1"), "US");
    EXPECT_EQ(adapter.lookUp("9.9.9.9"), "");
    // Text that is no address gives the same empty answer as an address without an entry, so
    // callers cannot tell the two apart.
    EXPECT_EQ(adapter.lookUp("not an address"), "");
}

TEST(MmdbAdapter, MissingFileAnswersEmpty)
{
    kvtest::LogCapture log;
    MmdbAdapter adapter("/nonexistent/geoip.mmdb");
    EXPECT_FALSE(adapter.isOpen());
    EXPECT_EQ(adapter.lookUp("1.2.3.4"), "");
    EXPECT_TRUE(log.contains("open /nonexistent/geoip.mmdb failed, init mmdb failed."));
    EXPECT_TRUE(log.contains("mmdb is not open."));
}

// A document's path to a FIFO once stalled the engine thread until a writer came.
TEST(MmdbAdapter, AFifoIsRefusedAtOnce)
{
    kvtest::LogCapture log;
    kvtest::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer opens it, so the file type has to
    // be settled without such an open.
    kvtest::FifoTrap fifo(dir.file("geoip.fifo"));
    MmdbAdapter adapter(fifo.path());
    EXPECT_FALSE(fifo.done()) << "the open waited for a writer";
    EXPECT_FALSE(adapter.isOpen());
    EXPECT_TRUE(log.contains("init mmdb failed. (not a regular file)")) << log.text();
}

} // namespace
} // namespace kvproxy
