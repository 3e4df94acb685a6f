/*
 * Tests the registry file format: parsing UTF-16 and 8-bit .reg text into a MemoryRegistry,
 * formatting it back, formatting change lists, keeping sections and comments from other roots
 * through a parse and format pass, and loading and saving files on disk. Utf16File and AsText add
 * and remove the byte-order mark and the UTF-16LE encoding, so expectations can be written as
 * UTF-8 strings. Parsing is expected to be all-or-nothing: a file that fails to parse leaves the
 * target registry as it was.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>

#include "platform/registry/reg_file.h"
#include "platform/resources/utf.h"

namespace platform {
namespace {

// Builds a UTF-16LE file: the FF FE byte-order mark, then the text converted from UTF-8. The
// conversion result is dereferenced without a check, so the text must be valid UTF-8.
std::vector<uint8_t> Utf16File(const std::string& text) {
  std::vector<uint8_t> out{0xFF, 0xFE};
  res::AppendUtf16Le(out, *res::Utf8ToUtf16(text));
  return out;
}

// Drops the first two bytes as the byte-order mark and decodes the rest as UTF-16LE. Bytes without
// a mark would lose their first character.
std::string AsText(const std::vector<uint8_t>& bytes) {
  auto wide = res::DecodeUtf16Le(std::span(bytes).subspan(2));
  return res::Utf16ToUtf8(*wide);
}

// Covers each value form the parser must accept: a dword, quoted strings with doubled backslashes,
// and a hex list continued onto an indented next line after a trailing backslash. It also has a
// typed hex(7) list, the default value written as @, and a second section under another root.
const char* kExport =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Keil\\\xCE\xBCVision4\\ToolM]\r\n"
    "\"Mfg0\"=dword:00000100\r\n"
    "\"Mtx0\"=\"Talbrex ICP\"\r\n"
    "\"Mex0\"=\"C:\\\\Keil\\\\C51\\\\INC\\\\Talbrex\\\\Chipforge.exe\"\r\n"
    "\"Blob\"=hex:01,02,\\\r\n  03\r\n"
    "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
    "@=\"default\"\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"x\"=dword:1\r\n";

TEST(RegFile, ReadsWhatTheEditorExports) {
  MemoryRegistry reg;
  RegStatus s = ParseRegFile(Utf16File(kExport), reg);
  ASSERT_TRUE(s.Ok()) << s.message;
  const std::string key = "Software\\Keil\\\xCE\xBCVision4\\ToolM";
  RegValue v;
  ASSERT_TRUE(reg.Read(key, "Mfg0", v).Ok());
  EXPECT_EQ(v.AsDword(), 0x100u);
  ASSERT_TRUE(reg.Read(key, "Mex0", v).Ok());
  EXPECT_EQ(v.AsString(), "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe");
  // The 37-character path is stored as 37 UTF-16 units of two bytes each, plus a two-byte
  // terminating zero, giving 76 bytes.
  EXPECT_EQ(v.data.size(), 2u * 37 + 2);
  ASSERT_TRUE(reg.Read(key, "Blob", v).Ok());
  EXPECT_EQ(v, RegValue::Binary(std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(reg.Read(key, "Multi", v).Ok());
  // The type number from hex(7) is kept as it is, and is checked through the enum's underlying
  // value.
  EXPECT_EQ(static_cast<uint32_t>(v.type), 7u);
  // The empty name reads the value that the file wrote as @.
  ASSERT_TRUE(reg.Read(key, "", v).Ok());
  EXPECT_EQ(v.AsString(), "default");
  // Paths are held without their root, and the HKEY_LOCAL_MACHINE section is not loaded into this
  // registry.
  EXPECT_EQ(reg.KeyExists("Software\\Other").code, RegCode::kNotFound);  // another root
}

// Names and data containing quotes, backslashes, line breaks, zeros, and a string without its
// terminator must all come back unchanged after FormatRegFile and then ParseRegFile.
TEST(RegFile, WrittenAndReadAgainGivesTheSameRegistry) {
  MemoryRegistry reg;
  ASSERT_TRUE(ParseRegFile(Utf16File(kExport), reg).Ok());
  ASSERT_TRUE(reg.Write("Software\\Q", "quote\"back\\slash", RegValue::String("a\"b\\c")).Ok());
  // Line breaks and zeros in names cannot end a line of the file.
  ASSERT_TRUE(reg.Write("Software\\Q", std::string("two\nlines\r\0", 12), RegValue::Dword(3)).Ok());
  // A string without its terminating zero is kept byte for byte (as hex).
  ASSERT_TRUE(reg.Write("Software\\Q", "raw", RegValue{RegType::kString, {0x41, 0x00}}).Ok());
  std::vector<uint8_t> file = FormatRegFile(reg);
  MemoryRegistry again;
  RegStatus s = ParseRegFile(file, again);
  // On failure, the formatted file is printed as UTF-8 so the offending line can be seen.
  ASSERT_TRUE(s.Ok()) << s.message << "\n" << AsText(file);
  // Keys are compared by position, so formatting and then parsing must also keep the key order.
  ASSERT_EQ(again.Keys().size(), reg.Keys().size());
  for (size_t i = 0; i < reg.Keys().size(); ++i) {
    EXPECT_EQ(again.Keys()[i].path, reg.Keys()[i].path);
    EXPECT_EQ(again.Keys()[i].values, reg.Keys()[i].values) << reg.Keys()[i].path;
  }
}

// Bytes that are not valid UTF-8 are read as Latin-1 characters and stored in their two-byte UTF-8
// form. This applies to the key name as well as to the value.
TEST(RegFile, EightBitTextThatIsNotUtf8IsReadAsLatin1) {
  MemoryRegistry reg;
  const std::string text = "REGEDIT4\r\n[HKEY_CURRENT_USER\\K\xE9il]\r\n\"a\"=\"\xB5\"\r\n";
  ASSERT_TRUE(ParseRegFile(std::vector<uint8_t>(text.begin(), text.end()), reg).Ok());
  RegValue v;
  ASSERT_TRUE(reg.Read("K\xC3\xA9il", "a", v).Ok());
  EXPECT_EQ(v.AsString(), "\xC2\xB5");
}

// A section line starting with a minus removes that key and everything below it, and a value set
// to a bare minus is deleted. This file also uses the REGEDIT4 header and LF-only line ends.
TEST(RegFile, DeletionsAndEightBitFiles) {
  MemoryRegistry reg;
  ASSERT_TRUE(reg.Write("Software\\A\\B", "v", RegValue::Dword(1)).Ok());
  ASSERT_TRUE(reg.Write("Software\\C", "w", RegValue::Dword(2)).Ok());
  const std::string text =
      "REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\A]\n[HKEY_CURRENT_USER\\Software\\C]\n\"w\"=-\n";
  ASSERT_TRUE(ParseRegFile(std::vector<uint8_t>(text.begin(), text.end()), reg).Ok());
  EXPECT_EQ(reg.KeyExists("Software\\A\\B").code, RegCode::kNotFound);
  RegValue v;
  EXPECT_EQ(reg.Read("Software\\C", "w", v).code, RegCode::kNotFound);
}

// Each malformed file must be refused and must leave the registry holding only the one key written
// before the parse.
TEST(RegFile, BadFilesChangeNothing) {
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\X]\r\n"},
      {"unclosed key", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X\r\n"},
      {"bad dword", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=dword:12345678Z\r\n"},
      {"long dword", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=dword:123456789\r\n"},
      {"odd hex", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=hex:0\r\n"},
      {"unquoted name", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\na=dword:1\r\n"},
      {"open string", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=\"abc\r\n"},
      {"bad type", "REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=hex(zz):00\r\n"},
  };
  for (const Case& c : cases) {
    MemoryRegistry reg;
    ASSERT_TRUE(reg.Write("Y", "keep", RegValue::Dword(5)).Ok());
    // Valid lines before the bad one are not applied either.
    std::string text = c.text;
    EXPECT_FALSE(ParseRegFile(std::vector<uint8_t>(text.begin(), text.end()), reg).Ok()) << c.label;
    EXPECT_EQ(reg.Keys().size(), 1u) << c.label;
  }
  MemoryRegistry reg;
  // A byte-order mark followed by an odd number of bytes cannot be UTF-16.
  EXPECT_FALSE(ParseRegFile(std::vector<uint8_t>{0xFF, 0xFE, 0x41}, reg).Ok());  // odd UTF-16
}

TEST(RegFile, ChangesFileWritesAndDeletes) {
  // One change, given as the key path, then the values to set, then the value names to delete.
  RegChange change{"Software\\K", {{"Mfg1", RegValue::Dword(0)}}, {"Mfg2"}};
  // The output is a UTF-16 file with the editor's header. AsText removes the byte-order mark
  // before comparing.
  std::string text = AsText(FormatRegChanges(std::span(&change, 1)));
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n"
            "\"Mfg1\"=dword:00000000\r\n\"Mfg2\"=-\r\n");
}

// A file kept for setup --registry holds more than our keys: other roots' keys and comments
// are written back where they stood, our keys with what the run changed.
TEST(RegFile, KeepsWhatIsNotOurs) {
  // The header comment, the sections under other roots, and the deletion line must come back
  // unchanged and in their places.
  const std::string file =
      "Windows Registry Editor Version 5.00\r\n"
      "; exported for the lab machine\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\Software\\Vendor]\r\n\"Path\"=\"C:\\\\V\"\r\n\"Blob\"=hex:01,02\r\n"
      "\r\n[HKEY_CURRENT_USER\\Software\\Keil]\r\n; our key's note\r\n\"A\"=dword:00000001\r\n"
      "\r\n[HKEY_USERS\\S-1-5-21\\Software]\r\n\"U\"=dword:00000002\r\n"
      "\r\n[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n";
  MemoryRegistry reg;
  RegFileKeep keep;
  ASSERT_TRUE(ParseRegFile(Utf16File(file), reg, &keep).Ok());
  ASSERT_TRUE(reg.Write("Software\\Keil", "B", RegValue::Dword(3)).Ok());
  ASSERT_TRUE(reg.Write("Software\\Keil\\New", "C", RegValue::String("c")).Ok());
  // Expected layout: the new value B follows A inside the existing Keil section, keeping its note.
  // The Software parent key held by the registry gets an empty section of its own just before
  // Keil. The new Keil\New key, which had no place in the old file, is appended at the end.
  EXPECT_EQ(AsText(FormatRegFile(reg, &keep)),
            "Windows Registry Editor Version 5.00\r\n"
            "; exported for the lab machine\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Vendor]\r\n\"Path\"=\"C:\\\\V\"\r\n\"Blob\"=hex:01,02\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Keil]\r\n; our key's note\r\n\"A\"=dword:00000001\r\n"
            "\"B\"=dword:00000003\r\n"
            "\r\n[HKEY_USERS\\S-1-5-21\\Software]\r\n\"U\"=dword:00000002\r\n"
            "\r\n[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Keil\\New]\r\n\"C\"=\"c\"\r\n");
}

#ifndef _WIN32
// A registry file through the bounded reader and the safe writer: a folder or a FIFO named as
// the file is an error (not an abort, not a wait), and a link stays a link.
TEST(RegFile, FilesThatAreNotFilesAndLinks) {
  namespace fs = std::filesystem;
  // A directory unique to this process, removed first in case an earlier run left it behind.
  const fs::path dir = fs::temp_directory_path() / ("harbrin-regfile-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder.reg");
  // Reading a FIFO with a plain open would wait for a writer, so loading it must fail instead of
  // blocking.
  ASSERT_EQ(::mkfifo((dir / "fifo.reg").c_str(), 0600), 0);
  for (const char* name : {"folder.reg", "fifo.reg"}) {
    MemoryRegistry reg;
    RegStatus s = LoadRegFile(dir / name, reg);
    EXPECT_EQ(s.code, RegCode::kFailed) << name;
    // The error message must name the path that was refused.
    EXPECT_NE(s.message.find(name), std::string::npos) << s.message;
  }
  fs::create_directories(dir / "real");
  // The link target is relative to the link's directory and does not exist yet.
  fs::create_symlink("real/user.reg", dir / "link.reg");
  MemoryRegistry reg;
  ASSERT_TRUE(reg.Write("Software\\Keil", "A", RegValue::Dword(1)).Ok());
  // Saving through the link must create the target file and leave the link in place, not replace
  // it with a regular file.
  ASSERT_TRUE(SaveRegFile(dir / "link.reg", reg).Ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.reg"));
  MemoryRegistry back;
  // Reading through the real path shows that the data went to the link's target.
  ASSERT_TRUE(LoadRegFile(dir / "real" / "user.reg", back).Ok());
  RegValue v;
  EXPECT_TRUE(back.Read("Software\\Keil", "A", v).Ok());
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace platform
