#pragma once
// Code files as the tools take them: Intel HEX or a binary image, and text that is neither
// refused rather than written into flash as bytes (a C source named by mistake).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace intelhex {

// What readable text looks like ("C source", "assembly source", ...), or empty when the bytes
// are not text (a binary image). Text is printable ASCII or UTF-8 with tabs and line breaks.
std::string DescribeText(std::span<const uint8_t> bytes);

enum class CodeFormat { kAuto, kHex, kBinary };

struct CodeImage {
  bool ok = false;
  std::string error;           // why the file was refused, without the file's name
  bool hex = false;
  std::vector<uint8_t> image;  // 64 KiB of 0xFF with the file's bytes placed
  std::vector<bool> placed;    // which of the 64 KiB the file placed a byte at
  uint32_t bytes = 0;          // bytes the file placed (an address written twice counts once)
  uint32_t lowest = 0;         // first address it placed a byte at
  uint32_t end = 0;            // highest address it placed a byte at + 1
};

// A code file into 64 KiB of code: kAuto takes HEX when the text starts with ':' and a binary
// image otherwise, but refuses readable text that is not HEX; kBinary takes any bytes. A
// binary image lands at `base`; HEX at its own addresses. A HEX file must convert whole.
CodeImage ReadCodeImage(std::span<const uint8_t> file, CodeFormat format, uint32_t base = 0);

}  // namespace intelhex
