/*
 * Converts text between UTF-8 and UTF-16 for the resources. Reading UTF-16 is lenient and writing
 * it is strict: Utf16ToUtf8 replaces broken surrogates, while Utf8ToUtf16 rejects any malformed
 * input. DecodeTextResource checks the byte-order mark, then runs DecodeUtf16Le and Utf16ToUtf8 in
 * turn. AppendUtf16Le writes code units in the byte order that DecodeUtf16Le reads.
 */
#include "platform/resources/utf.h"

namespace platform::res {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form for each range: U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    // A high surrogate combines only with a low one right after it: D83D DE00 gives U+1F600.
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      AppendUtf8(out, c);
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

Result<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      return {Error::kBadText, "invalid UTF-8 lead byte at offset " + std::to_string(i)};
    }
    // Since i < size, size - i - 1 cannot wrap, and the test cannot overflow.
    if (extra > text.size() - i - 1) {
      return {Error::kBadText, "UTF-8 sequence cut off at offset " + std::to_string(i)};
    }
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return {Error::kBadText, "invalid UTF-8 continuation at offset " + std::to_string(i + k)};
      }
      c = (c << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms, such as C0 80 for U+0000.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return {Error::kBadText, "invalid UTF-8 code point at offset " + std::to_string(i)};
    }
    // U+1F600 minus 0x10000 is 0xF600, which gives D83D and then DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += extra + 1;
  }
  return out;
}

Result<std::u16string> DecodeUtf16Le(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return {Error::kBadText, "odd number of bytes in UTF-16 text"};
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // Surrogates are not checked here; Utf16ToUtf8 replaces broken pairs later.
    out += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return out;
}

Result<std::string> DecodeTextResource(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
    return {Error::kBadText, "no UTF-16LE byte-order mark"};
  }
  auto text = DecodeUtf16Le(bytes.subspan(2));
  if (!text) return {text.Err(), text.Detail()};
  return Utf16ToUtf8(*text);
}

void AppendUtf16Le(std::vector<uint8_t>& out, std::u16string_view text) {
  for (char16_t u : text) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
}

}  // namespace platform::res
