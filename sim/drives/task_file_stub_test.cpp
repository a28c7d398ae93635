/*
 * Checks the stub's three behaviours: channel writes are stored and logged in order, scripted
 * reads are used up before the stored value shows again, and data reads empty the queue and then
 * count each extra read while writes are only recorded.
 */
#include "sim/drives/task_file_stub.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using Block = TaskFileStub::Block;

TEST(TaskFileStub, RegistersStoreWritesAndLogThemInOrder) {
  TaskFileStub stub;
  stub.write_command_block(6, 0xA0);
  stub.write_control_block(kAltStatusDeviceControl, 0x0A);
  stub.write_command_block(7, 0xA0);
  EXPECT_EQ(stub.read_command_block(6), 0xA0);
  EXPECT_EQ(stub.read_control_block(kAltStatusDeviceControl), 0x0A);
  // The control write is logged at offset 6, the offset kAltStatusDeviceControl has here, and in
  // the order it was made between the two command writes.
  EXPECT_EQ(stub.write_log(), (std::vector<TaskFileStub::RegisterWrite>{
                                  {Block::command, 6, 0xA0}, {Block::control, 6, 0x0A}, {Block::command, 7, 0xA0}}));
}

TEST(TaskFileStub, ScriptedReadsComeFirstThenTheStoredValue) {
  TaskFileStub stub;
  stub.set_register(Block::command, 7, 0x50);
  stub.script_reads(Block::command, 7, {0x80, 0x88});
  EXPECT_EQ(stub.read_command_block(7), 0x80);
  // Control offset 7 is a different slot that nothing set, so it reads 0 and takes nothing from
  // the command block's script.
  EXPECT_EQ(stub.read_control_block(7), 0x00);  // the other block has its own registers
  EXPECT_EQ(stub.read_command_block(7), 0x88);
  EXPECT_EQ(stub.read_command_block(7), 0x50);
  EXPECT_EQ(stub.read_command_block(7), 0x50);
  // Neither set_register nor any read adds to the log.
  EXPECT_TRUE(stub.write_log().empty());
}

TEST(TaskFileStub, DataReadsDrainTheQueueThenCountReadsPastItsEnd) {
  TaskFileStub stub;
  stub.queue_data({0x1234, 0x5678});
  EXPECT_EQ(stub.read_data(), 0x1234);
  EXPECT_EQ(stub.read_data(), 0x5678);
  // Both reads past the end give 0 and each is counted.
  EXPECT_EQ(stub.read_data(), 0x0000);
  EXPECT_EQ(stub.read_data(), 0x0000);
  EXPECT_EQ(stub.data_reads_past_end(), 2u);

  stub.write_data(0xBEEF);
  stub.write_data(0x0001);
  EXPECT_EQ(stub.data_written(), (std::vector<std::uint16_t>{0xBEEF, 0x0001}));
  EXPECT_TRUE(stub.write_log().empty());
}

}  // namespace
}  // namespace sim
