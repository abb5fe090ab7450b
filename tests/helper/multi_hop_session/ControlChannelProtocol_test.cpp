// The relay control channel's schema, checked against encodings written out by hand from the
// protocol-buffer wire format.
#include "multi_hop_session/ControlChannelProtocol.pb.h"

#include <gtest/gtest.h>

namespace {

// Built from a range and not from a C string, so that zero bytes, such as an empty record's
// length, are kept.
std::string bytes(std::initializer_list<uint8_t> list)
{
    return std::string(list.begin(), list.end());
}

TEST(ControlChannelProtocol, ConnectCarriesItsPresentSubMessages)
{
    ControlChannelProtocol::Connect connect;
    connect.set_conn_state(ControlChannelProtocol::CONN_CLIENT_REQUEST);
    // Asking for the mutable sub-message marks it present, so it is written with length 0 though
    // none of its fields is set.
    connect.mutable_client_info();
    // 1800 = 14 * 128 + 8, so the varint is 0x88 (8 with the continuation bit), then 0x0E.
    connect.mutable_connect_info()->set_keep_time(1800);
    // conn_state 1; client_info as an empty record; connect_info holding keep_time alone.
    EXPECT_EQ(connect.SerializeAsString(), bytes({0x08, 0x01, 0x22, 0x00, 0x2A, 0x03, 0x18, 0x88, 0x0E}));
    EXPECT_EQ(connect.GetTypeName(), "ControlChannelProtocol.Connect");
}

TEST(ControlChannelProtocol, PackedAndSinglePortsDecodeAlike)
{
    ControlChannelProtocol::ConfigInfo packed;
    ControlChannelProtocol::ConfigInfo single;
    ASSERT_TRUE(packed.ParseFromString(bytes({0x1A, 0x03, 0x01, 0x02, 0x03})));
    // The same field 3 as three separate varints (tag 0x18), where the line above has one packed
    // record (tag 0x1A, length 3).
    ASSERT_TRUE(single.ParseFromString(bytes({0x18, 0x01, 0x18, 0x02, 0x18, 0x03})));
    EXPECT_EQ(packed.udp_ports_size(), 3);
    EXPECT_EQ(single.SerializeAsString(), packed.SerializeAsString());
    EXPECT_EQ(ControlChannelProtocol::ConfigInfo().SerializeAsString(), "");
}

TEST(ControlChannelProtocol, StringsMustBeUtf8BytesNeedNot)
{
    ControlChannelProtocol::ConnectAck ack;
    EXPECT_FALSE(ack.ParseFromString(bytes({0x1A, 0x01, 0xFF})));
    // 0x22 is config_info and the 0x2A inside it relay_data, a bytes field, which takes the 0xFF
    // that a string field refuses.
    EXPECT_TRUE(ack.ParseFromString(bytes({0x22, 0x03, 0x2A, 0x01, 0xFF})));
    EXPECT_EQ(ack.config_info().relay_data(), bytes({0xFF}));
}

TEST(ControlChannelProtocol, UnknownFieldsAndEnumValuesSurvive)
{
    ControlChannelProtocol::Push push;
    // Field 1 holds 9; then the tag 0xA0 0x01 is 32 + 128 = 160 = 20 * 8, field 20 as a varint,
    // with the value 5.
    const std::string wire = bytes({0x08, 0x09, 0xA0, 0x01, 0x05});
    ASSERT_TRUE(push.ParseFromString(wire));
    EXPECT_EQ(static_cast<int>(push.push_type()), 9);
    EXPECT_EQ(push.SerializeAsString(), wire);
}

TEST(ControlChannelProtocol, NodeRecords)
{
    ControlChannelProtocol::NodeList list;
    ControlChannelProtocol::NodeInfo* node = list.add_nodes();
    node->set_ip("1.2.3.4");
    node->set_port(80);
    node->set_protocol(ControlChannelProtocol::CCTP_TCP);
    node->set_node_id(1);
    // A repeated number is packed even with one entry: 0x2A, length 1, 0x50.
    node->add_tcp_ports(80);
    EXPECT_EQ(node->SerializeAsString(), bytes({0x0A, 0x07, '1', '.', '2', '.', '3', '.', '4', 0x10, 0x50, 0x18, 0x01,
                                                0x20, 0x01, 0x2A, 0x01, 0x50}));
    EXPECT_EQ(ControlChannelProtocol::NodeList(list).nodes_size(), 1);
}

} // namespace
