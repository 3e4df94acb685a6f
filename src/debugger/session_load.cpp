// A program's code into the chip and back: code files are read by the project's one reader,
// as the programmer reads them, so a file one tool takes the other takes alike.
#include <algorithm>
#include <cctype>

#include "debugger/session.h"
#include "platform/fs/files.h"

namespace debugger {
namespace {

// Program files are small; anything larger is not one.
constexpr size_t kMaxCodeFile = 16 * 1024 * 1024;

// A file named as HEX is read as HEX whatever its first byte, so a damaged one is refused
// instead of going into flash as bytes.
intelhex::CodeFormat FormatFor(const std::string& path, intelhex::CodeFormat asked) {
  if (asked != intelhex::CodeFormat::kAuto) return asked;
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return asked;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".hex" || ext == ".ihx" || ext == ".ihex" ? intelhex::CodeFormat::kHex : asked;
}

}  // namespace

Status Session::ReadCodeFile(const std::string& path, uint32_t base, intelhex::CodeFormat format,
                             intelhex::CodeImage* image, std::string* looksLike) {
  platform::ReadResult file = platform::ReadFileBounded(path, kMaxCodeFile);
  if (file.error == platform::ReadError::kTooLarge) return Status::Fail(path + ": larger than 16 MiB");
  if (file.error == platform::ReadError::kNotRegular) return Status::Fail(path + ": not a regular file");
  if (file.error != platform::ReadError::kNone) return Status::Fail(path + ": cannot read the file");
  const intelhex::CodeFormat chosen = FormatFor(path, format);
  *image = intelhex::ReadCodeImage(file.bytes, chosen, base);
  if (image->ok) return {};
  if (looksLike != nullptr && chosen == intelhex::CodeFormat::kAuto && !image->hex)
    *looksLike = intelhex::DescribeText(file.bytes);
  return Status::Fail(path + ": " + image->error);
}

Status Session::LoadProgram(const std::string& path, uint32_t base, LoadResult* result,
                            intelhex::CodeFormat format) {
  if (Status s = NeedConnection(); !s) return s;
  intelhex::CodeImage code;
  if (Status s = ReadCodeFile(path, base, format, &code, &result->looksLike); !s) return s;
  // The IDE writes the program after connect, whose erase left the flash blank: blocks of
  // nothing but 0xFF need no write.
  const std::vector<uint8_t>& image = code.image;
  for (uint32_t at = code.lowest & ~0xFFu; at < code.end; at += 256) {
    const uint32_t n = std::min<uint32_t>(256, static_cast<uint32_t>(image.size()) - at);
    const auto begin = image.begin() + at;
    if (std::all_of(begin, begin + n, [](uint8_t b) { return b == 0xFF; })) continue;
    if (Status s = Write(At("code", at), std::vector<uint8_t>(begin, begin + n)); !s) return s;
  }
  LoadResult r;
  r.written = code.bytes;
  r.first = code.lowest;
  r.last = code.end - 1;
  // sdcc --debug writes its debug information beside the HEX file.
  const std::string cdb = path.substr(0, path.rfind('.')) + ".cdb";
  if (platform::ReadFileBounded(cdb, 0).error != platform::ReadError::kNotFound) {
    DebugInfo info;
    std::string error;
    if (info.Load(cdb, &error)) {
      info_ = std::move(info);
      haveInfo_ = true;
      r.symbolsFile = cdb;
    } else {
      r.symbolsError = error;
    }
  }
  *result = r;
  return {};
}

Status Session::CompareProgram(const std::string& path, uint32_t base, CompareResult* result,
                               intelhex::CodeFormat format) {
  if (Status s = NeedConnection(); !s) return s;
  intelhex::CodeImage code;
  if (Status s = ReadCodeFile(path, base, format, &code, &result->looksLike); !s) return s;
  const uint32_t from = code.lowest, count = code.end - code.lowest;
  std::vector<uint8_t> chip(count);
  if (Status s = Read(At("code", from), chip.data(), count); !s) return s;
  // Every byte the file placed, 0xFF or not; the gaps between its records are not its own.
  CompareResult r;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t address = from + i;
    if (!code.placed[address]) continue;
    ++r.compared;
    if (chip[i] != code.image[address]) {
      r.matched = false;
      r.address = address;
      r.fileByte = code.image[address];
      r.chipByte = chip[i];
      break;
    }
  }
  *result = r;
  return {};
}

}  // namespace debugger
