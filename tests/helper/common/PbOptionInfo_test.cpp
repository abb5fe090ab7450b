/*
 * Checks how an option record turns into protocol-buffer bytes and how its lock and marks behave.
 * Each table row builds a fresh record through its setters, and one parameterised test compares
 * the serialized bytes, rendered as hex text, with a literal. The same test then copies the record
 * and compares the copy with its source. A separate test reads values back through the getters,
 * which shows the marks and overwrites that the bytes alone do not reveal.
 */
#include "common/PbOptionInfo.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kvproxy {
namespace {

// Renders bytes as upper-case pairs with a space between them, so a failed comparison can be read
// field by field. Empty input gives an empty string, which is what a record with nothing to send
// must produce.
std::string hex(const std::string& bytes)
{
    std::string out;
    // Holds a space, two digits and the terminating NUL, the longest text one step writes.
    char byte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a byte such as 0xFF could be a negative char, widen to a negative int
        // and print as FFFFFFFF, cut short by the buffer.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(bytes[i]));
        out += byte;
    }
    return out;
}

// Expected bytes are worked out by hand from the protocol-buffer encoding rules (tag = field << 3 |
// wire type, varints little-endian base 128), not produced by the library under test.
struct RecordCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    std::string name;
    std::function<void(PbOptionInfo&)> build;
    std::string expected;
};

class PbOptionInfoTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PbOptionInfoTest, Serialises)
{
    // A new record per row, so a lock or mark set by one row cannot leak into the next.
    PbOptionInfo record;
    GetParam().build(record);
    EXPECT_EQ(hex(record.serialize()), GetParam().expected);
    // A copy carries the same message, lock and marks.
    PbOptionInfo copy(record);
    EXPECT_EQ(copy.serialize(), record.serialize());
    // The marks do not show up in the serialized bytes, so equal bytes would not prove that they
    // were copied; they are compared one by one.
    EXPECT_EQ(copy.isLocked(), record.isLocked());
    EXPECT_EQ(copy.extraFlag1(), record.extraFlag1());
    EXPECT_EQ(copy.extraFlag3(), record.extraFlag3());
    EXPECT_EQ(copy.extraFlag4(), record.extraFlag4());
}

// Eight different bytes, so any swap in byte order shows up in the expected text.
const uint64_t kValue = 0x0102030405060708ull;

// Fields come out in ascending field number, whatever the order of the setter calls. For example,
// 5000 is 39 * 128 + 8, so its varint is 88 27, and field 9 as a varint has the tag 9 << 3 = 48
// hex. From field 16 on the tag itself needs two bytes: 16 << 3 is 128, written 80 01.
INSTANTIATE_TEST_SUITE_P(
    Rows, PbOptionInfoTest,
    ::testing::Values(RecordCase{"Fresh", [](auto&) {}, ""},
                      RecordCase{"MarksAreNotSent",
                                 [](auto& r) {
                                     // Both marks are local to the object: the expected text stays
                                     // empty.
                                     r.setExtraFlag3();
                                     r.setExtraFlag4();
                                 },
                                 ""},
                      RecordCase{"Locked", [](auto& r) { r.lock(); }, "68 01"},
                      RecordCase{"Mtu", [](auto& r) { r.setField9(5000); }, "48 88 27"},
                      RecordCase{"LockFreezesMtuNotOthers",
                                 [](auto& r) {
                                     r.setField9(1400);
                                     r.lock();
                                     // Ignored because the record is locked: the bytes keep 1400,
                                     // which is 10 * 128 + 120 and so F8 0A. The two setters after
                                     // it still take effect under the lock.
                                     r.setField9(5000);
                                     r.setField25(true);
                                     r.setConnectId("x");
                                 },
                                 "0A 01 78 48 F8 0A 68 01 C8 01 01"},
                      RecordCase{"Field8", [](auto& r) { r.setField8(kValue); }, "42 08 08 07 06 05 04 03 02 01"},
                      RecordCase{"EmptyAreaKeepsEarlier",
                                 [](auto& r) {
                                     r.setArea("hk");
                                     // An empty area is no way to clear the field; the earlier
                                     // "hk" stays.
                                     r.setArea("");
                                 },
                                 "5A 02 68 6B"},
                      RecordCase{"Addresses",
                                 [](auto& r) {
                                     const uint16_t src = 5;
                                     const uint16_t dst = 53;
                                     r.setSrcAddress("1.2.3.4", src);
                                     r.setDstAddress("127.0.0.1", dst);
                                 },
                                 "1A 07 31 2E 32 2E 33 2E 34 20 05 2A 09 31 32 37 2E 30 2E 30 2E 31 30 35"},
                      RecordCase{"UdpTunnelKcp", [](auto& r) { r.setField22And26And16(true, 7); },
                                 "80 01 07 B0 01 01 D0 01 01"},
                      RecordCase{"UdpTunnelKcpFrozen",
                                 [](auto& r) {
                                     // Locking comes first, so each setter below must leave the
                                     // message alone and only the lock's own field, 68 01, is
                                     // sent.
                                     r.lock();
                                     r.setField22And26And16(true, 7);
                                     r.setField22And27(true);
                                     r.setField17And16(true, 9);
                                     r.setField15(true);
                                     r.setField22(true);
                                 },
                                 "68 01"},
                      RecordCase{"UdpTunnelFlag", [](auto& r) { r.setField22And27(true); }, "B0 01 01 D8 01 01"},
                      RecordCase{"Kcp",
                                 [](auto& r) {
                                     r.setField15(true);
                                     // One call fills two fields: 300 goes to field 16 as AC 02 (2
                                     // * 128 + 44) and the flag to field 17.
                                     r.setField17And16(true, 300);
                                 },
                                 "78 01 80 01 AC 02 88 01 01"},
                      RecordCase{"Numbers",
                                 [](auto& r) {
                                     const uint32_t session = 1;
                                     // The explicit length keeps the leading NUL; built from the
                                     // bare literal, the string would be empty.
                                     r.setField2(std::string("\x00\xFF", 2));
                                     r.setField7(2);
                                     r.setField10(true);
                                     r.setField14(session);
                                     // Takes no argument and stores true, as does the call after
                                     // it.
                                     r.setField20();
                                     r.setField21();
                                 },
                                 "12 02 00 FF 38 02 50 01 70 01 A0 01 01 A8 01 01"}),
    [](const auto& info) { return info.param.name; });

TEST(PbOptionInfoGetterTest, ReadsBackFieldsAndMarks)
{
    PbOptionInfo record;
    EXPECT_FALSE(record.extraFlag1());
    record.setField8(kValue);
    // The value comes back as eight raw bytes, least significant first, and not as a number.
    EXPECT_EQ(record.getField8(), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    // Setting field 8 also raises this mark, which was false on the fresh record.
    EXPECT_TRUE(record.extraFlag1());
    record.setField9(1400);
    record.setField22And26And16(true, 7);
    // Writes field 16 a second time, so the getter below must see 9 and not the 7 set just before.
    record.setField17And16(true, 9);
    EXPECT_FALSE(record.extraFlag3());
    record.setExtraFlag3();
    record.setExtraFlag4();
    // Locked last, because an earlier lock would have frozen the setters above; the getters go on
    // working afterwards.
    record.lock();
    EXPECT_EQ(record.getField9(), 1400u);
    EXPECT_EQ(record.getField16(), 9u);
    EXPECT_TRUE(record.getField17());
    EXPECT_TRUE(record.getField22());
    EXPECT_TRUE(record.getField26());
    // Fields 26 and 27 are each set together with 22 but by different setters, so using one must
    // not raise the other.
    EXPECT_FALSE(record.getField27());
    EXPECT_TRUE(record.isLocked());
    EXPECT_TRUE(record.extraFlag3());
    EXPECT_TRUE(record.extraFlag4());
    EXPECT_TRUE(record.message().locked());
}

} // namespace
} // namespace kvproxy
