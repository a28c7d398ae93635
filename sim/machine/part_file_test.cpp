// The part file: what it refuses to replace, that each run gets its own, and
// that the target changes only when the part file is kept.
#include "sim/machine/part_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace sim {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class PartFileTest : public ::testing::Test {
 protected:
  PartFileTest() { fs::create_directories(dir); }
  ~PartFileTest() override { fs::remove_all(dir); }
  fs::path dir = fs::temp_directory_path() / ("kssim-part-file-" + std::to_string(::getpid()));
};

TEST_F(PartFileTest, RefusesTargetsThatAreNotRegularFilesOrCannotBeWritten) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink("/dev/null", dir / "to-null");
  const struct {
    fs::path target;
    const char* said;
  } cases[] = {
      {"", "no output file named"},
      {dir / "folder", "is a directory"},
      {dir / "fifo", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir / "to-null", "not a regular file"},
      {dir / "dangling", "symbolic link to a file that does not exist"},
      {dir / "missing" / "out.iso", "does not exist"},
      {dir / "folder" / "x" / "out.iso", "does not exist"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(PartFile::create(c.target, error), nullptr) << c.target;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.target << ": " << error;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(part_files_of(dir / "fifo").empty());
}

TEST_F(PartFileTest, EachRunWritesAFileOfItsOwnAndOnlyKeepTouchesTheTarget) {
  const fs::path target = dir / "out.iso";
  std::ofstream(target) << "before";
  std::string error;
  auto first = PartFile::create(target, error);
  auto second = PartFile::create(target, error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(part_files_of(target).size(), 2u);
  ASSERT_TRUE(first->write(bytes_of("first run")));
  ASSERT_TRUE(second->write(bytes_of("second")));
  EXPECT_EQ(text_of(target), "before");

  second->discard();
  EXPECT_EQ(text_of(target), "before") << "a part file given up leaves the target as it was";
  ASSERT_TRUE(first->keep(error)) << error;
  EXPECT_EQ(text_of(target), "first run");
  EXPECT_TRUE(part_files_of(target).empty());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_write, fs::perms::none);
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::none);
}

TEST_F(PartFileTest, APartFileThatIsNotKeptIsRemoved) {
  const fs::path target = dir / "out.iso";
  {
    std::string error;
    auto part = PartFile::create(target, error);
    ASSERT_TRUE(part) << error;
    ASSERT_TRUE(part->write(bytes_of("half")));
  }
  EXPECT_TRUE(part_files_of(target).empty());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(PartFileTest, WritesThroughASymbolicLinkToARegularFile) {
  fs::create_directory(dir / "real");
  const fs::path real = dir / "real" / "image.iso";
  std::ofstream(real) << "old";
  fs::create_symlink(real, dir / "link.iso");
  std::string error;
  auto part = PartFile::create(dir / "link.iso", error);
  ASSERT_TRUE(part) << error;
  EXPECT_TRUE(part->through_symlink());
  ASSERT_TRUE(part->write(bytes_of("new")));
  ASSERT_TRUE(part->keep(error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link.iso")) << "the link stays a link";
  EXPECT_EQ(text_of(real), "new");
}

TEST_F(PartFileTest, KeepRefusesATargetThatBecameSomethingElse) {
  const fs::path target = dir / "out.iso";
  std::string error;
  auto part = PartFile::create(target, error);
  ASSERT_TRUE(part) << error;
  ASSERT_TRUE(part->write(bytes_of("image")));
  fs::create_directory(target);
  EXPECT_FALSE(part->keep(error));
  EXPECT_NE(error.find("no longer a regular file"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(target));
  const auto parts = part_files_of(target);
  ASSERT_EQ(parts.size(), 1u) << "the finished image is not thrown away";
  EXPECT_EQ(text_of(parts.front()), "image");
}

}  // namespace
}  // namespace sim
