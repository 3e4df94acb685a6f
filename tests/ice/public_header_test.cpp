// The installed header harbrin/ice.h says what the link does: its command codes are the
// protocol table's, its device-type helpers compose and split types as the link does.
#include <gtest/gtest.h>

#include <string>

#include "ice/device_table.h"
#include "ice/include/harbrin/ice.h"
#include "ice/protocol.h"

namespace ice {
namespace {

// Pairs a header constant with the name the protocol table gives that code, so a failure names the
// command.
struct NamedCode {
  int code;
  const char* name;  // the protocol table's name
};

// Lists the header's command codes; a code missing from the protocol table, or mapped there to
// another command, fails the lookup or the name check below.
constexpr NamedCode kHeaderCodes[] = {
    {ICE_CMD_ENTER_LOADER, "Enter loader"},
    {ICE_CMD_CONNECT, "Connect"},
    {ICE_CMD_DISCONNECT, "Disconnect"},
    {ICE_CMD_READ_CODE, "Read code"},
    {ICE_CMD_WRITE_CODE, "Write code"},
    {ICE_CMD_READ_DATA, "Read data"},
    {ICE_CMD_WRITE_DATA, "Write data"},
    {ICE_CMD_READ_PC, "Read PC"},
    {ICE_CMD_WRITE_PC, "Write PC"},
    {ICE_CMD_READ_XDATA_VARIANT, "Read external data, variant"},
    {ICE_CMD_WRITE_XDATA_VARIANT, "Write external data, variant"},
    {ICE_CMD_READ_SFR, "Read SFR"},
    {ICE_CMD_WRITE_SFR, "Write SFR"},
    {ICE_CMD_HALT, "Halt"},
    {ICE_CMD_STEP, "Step"},
    {ICE_CMD_RUN, "Run"},
    {ICE_CMD_SET_BREAK, "Set breakpoint"},
    {ICE_CMD_CLEAR_BREAK, "Clear breakpoint"},
    {ICE_CMD_QUERY_HALTED, "Query halted"},
    {ICE_CMD_READ_ID, "Read ID"},
    {ICE_CMD_READ_OPTIONS, "Read options"},
    {ICE_CMD_READ_XDATA, "Read external data"},
    {ICE_CMD_WRITE_XDATA, "Write external data"},
    {ICE_CMD_ERASE_PAGES, "Erase pages"},
    {ICE_CMD_WRITE_OPTIONS, "Write options"},
    {ICE_CMD_PREPARE_ERASE, "Prepare erase"},
    {ICE_CMD_RESET_TARGET, "Reset target"},
    {ICE_CMD_ERASE_CHIP, "Erase chip"},
    {ICE_CMD_CONNECT_AS, "Connect as"},
    {ICE_CMD_STORE_HEADER, "Store header"},
    {ICE_CMD_STORE_CODE, "Store code"},
    {ICE_CMD_READ_STORED_CODE, "Read stored code"},
    {ICE_CMD_READ_FIRMWARE_VERSION, "Read firmware version"},
};

TEST(PublicHeader, CommandCodesAreTheProtocolTables) {
  for (const NamedCode& c : kHeaderCodes) {
    // The header constants are ints while the table is looked up by byte, so each code is cast
    // before the search.
    const CommandInfo* info = FindCommand(static_cast<uint8_t>(c.code));
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_STREQ(info->name, c.name) << "code 0x" << std::hex << c.code;
  }
  // The acknowledge value in the header must equal the protocol's too.
  EXPECT_EQ(ICE_ACK, cmd::kAck);
}

TEST(PublicHeader, DeviceTypesComposeAndSplitAsTheLinkDoes) {
  // For each known type, splitting with ice_put_type must give the TypeId bytes, composing them
  // with ice_device_type must give the type back, and ice_chip_type on those bytes in chipId must
  // agree with ComposeType.
  for (const DeviceType& t : KnownTypes()) {
    uint8_t bytes[3] = {};
    ice_put_type(bytes, t.type);
    EXPECT_EQ(bytes[0], TypeId0(t.type));
    EXPECT_EQ(bytes[1], TypeId1(t.type));
    EXPECT_EQ(bytes[2], TypeId2(t.type));
    EXPECT_EQ(ice_device_type(bytes[0], bytes[1], bytes[2]), t.type);
    IceState state{};
    state.chipId[0] = bytes[0];
    state.chipId[1] = bytes[1];
    state.chipId[2] = bytes[2];
    EXPECT_EQ(ice_chip_type(&state), ComposeType(bytes[0], bytes[1], bytes[2]));
  }
  uint8_t example[3] = {};
  // 0x5D004 splits into ID0 0xD0 (bits 8-15), ID1 0x04 (bits 0-7) and ID2 0x05 (bits 16-23).
  ice_put_type(example, 0x5D004);
  EXPECT_EQ(example[0], 0xD0);
  EXPECT_EQ(example[1], 0x04);
  EXPECT_EQ(example[2], 0x05);
}

}  // namespace
}  // namespace ice
