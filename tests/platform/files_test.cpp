// Bounded reads that never block, and writes that never destroy what a path points to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/fs/files.h"
#include "platform/fs/search.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("files-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string Text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReadsAreBoundedAndRefuseWhatIsNotAFile) {
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    ReadError error;
  };
  const Case cases[] = {
      {"a FIFO does not block", fifo.string(), ReadError::kNotRegular},
      {"/dev/zero does not exhaust memory", "/dev/zero", ReadError::kNotRegular},
      {"a folder", dir_.string(), ReadError::kNotRegular},
      {"missing", (dir_ / "nothing").string(), ReadError::kNotFound},
      {"larger than allowed", Write("big", std::string(101, 'x')).string(), ReadError::kTooLarge},
  };
  for (const Case& c : cases) {
    ReadResult r = ReadFileBounded(c.path, 100);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_TRUE(r.bytes.empty()) << c.name;
    EXPECT_NE(r.message.find(c.path), std::string::npos) << c.name << ": " << r.message;
  }
  ReadResult exact = ReadFileBounded(Write("exact", std::string(100, 'y')).string(), 100);
  EXPECT_EQ(exact.error, ReadError::kNone);
  EXPECT_EQ(exact.bytes.size(), 100u);
}

TEST_F(FilesTest, WriteReplacesAFileAtomicallyAndLeavesNoTemporaryFile) {
  fs::path target = Write("out.bin", "old");
  ::chmod(target.c_str(), 0640);
  const std::string bytes = "new content";
  EXPECT_EQ(WriteFileSafely(target.string(), std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), "");
  EXPECT_EQ(Text(target), bytes);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FilesTest, WriteGoesThroughALinkAndADeviceWithoutReplacingThem) {
  fs::path target = Write("real.bin", "old");
  fs::path link = dir_ / "link.bin";
  fs::create_symlink(target, link);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(WriteFileSafely(link.string(), bytes), "");
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(Text(target), std::string("\x01\x02\x03"));
  EXPECT_EQ(Entries(), 2u);

  EXPECT_EQ(WriteFileSafely("/dev/null", bytes), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "the device node is still a device";

  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(WriteFileSafely(fifo.string(), bytes), "") << "a FIFO is refused, never waited on";
}

TEST_F(FilesTest, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
  if (::geteuid() == 0) {
    // root writes into read-only folders; a full device makes the write itself fail instead.
    EXPECT_NE(WriteFileSafely("/dev/full", std::vector<uint8_t>(10, 1)), "");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    return;
  }
  fs::path target = Write("keep.bin", "precious");
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
  const uint8_t bytes[] = {9};
  EXPECT_NE(WriteFileSafely(target.string(), bytes), "");
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Text(target), "precious");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FilesTest, LibrarySearchSkipsWorldWritableFoldersAndStaysNearTheProgram) {
  fs::path program = dir_ / "app" / "bin";
  fs::create_directories(program);
  fs::create_directories(dir_ / "app" / "plugins");
  fs::permissions(dir_ / "app" / "plugins", fs::perms::all);  // 0777: anybody may plant a file
  Write("app/plugins/libplanted-test.so", "planted");
  auto any = [](const fs::path&) { return true; };
  std::vector<std::string> looked;
  EXPECT_FALSE(FindProgramLibrary(program, "libplanted-test.so", any, &looked).has_value());
  EXPECT_FALSE(looked.empty());

  // The install layout and a sibling folder two levels up (an IDE tree) are found.
  fs::create_directories(dir_ / "app" / "lib");
  Write("app/lib/libinstalled-test.so", "ok");
  EXPECT_EQ(FindProgramLibrary(program, "libinstalled-test.so", any), dir_ / "app" / "lib" / "libinstalled-test.so");
  fs::create_directories(dir_ / "ide" / "C51" / "BIN");
  fs::create_directories(dir_ / "ide" / "C51" / "INC" / "Talbrex");
  Write("ide/C51/BIN/libide-test.so", "ok");
  EXPECT_EQ(FindProgramLibrary(dir_ / "ide" / "C51" / "INC" / "Talbrex", "libide-test.so", any),
            dir_ / "ide" / "C51" / "BIN" / "libide-test.so");
  // A library writable by others is not code we load.
  fs::permissions(dir_ / "app" / "lib" / "libinstalled-test.so", fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(TrustedForCode(dir_ / "app" / "lib" / "libinstalled-test.so"));
}

}  // namespace
}  // namespace platform
