/*
 * Turns the build tool's text sources into resource data. ParseManifest splits a manifest into
 * type, identifier, form and path, and ResolvePath maps each path to a file. ParseRecordSource and
 * TextToUtf16File convert text file contents, HexToImage flattens Intel HEX into one contiguous
 * image, and MakeFirmwareImage builds a filled image with a version trailer. The parsers share
 * Lines and Trim and name the 1-based line in their errors.
 */
#include "platform/resources/tool/source.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/resources/utf.h"

namespace platform::res::tool {

namespace {

// Strips a trailing CR as well, so CR LF files read like LF files.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A final line without LF is kept, a trailing LF adds no empty line, and empty text gives no
// lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::string Where(int line) { return "line " + std::to_string(line); }

// Whole-string unsigned number, decimal or 0x hexadecimal.
bool ReadWhole(std::string_view s, uint32_t limit, uint32_t& out) {
  // Any character that ParseNumber leaves unread makes the whole value invalid.
  auto parsed = ParseNumber(s);
  if (parsed.length != s.size() || s.empty() || parsed.value > limit) return false;
  out = parsed.value;
  return true;
}

// Only ever clears ok, so one flag can collect the outcome of many calls.
uint8_t HexDigit(char c, bool& ok) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  ok = false;
  return 0;
}

}  // namespace

Result<std::vector<ManifestLine>> ParseManifest(std::string_view text) {
  std::vector<ManifestLine> out;
  int number = 0;
  for (auto raw : Lines(text)) {
    ++number;
    auto line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // Fields split on whitespace; fewer than four leaves path empty, and a fifth fills extra.
    std::istringstream fields{std::string(line)};
    std::string type, id, form, path, extra;
    fields >> type >> id >> form >> path >> extra;
    if (path.empty() || !extra.empty()) {
      return {Error::kBadSource, Where(number) + ": want TYPE ID FORM PATH"};
    }
    ManifestLine entry;
    entry.line = number;
    entry.type = type;
    entry.path = path;
    // Identifiers are held to 0 ... 65535 here, although the entry stores 32 bits.
    if (!ReadWhole(id, 0xFFFF, entry.id)) {
      return {Error::kBadSource, Where(number) + ": bad identifier \"" + id + "\""};
    }
    if (form == "raw") {
      entry.form = Form::kRaw;
    } else if (form == "records") {
      entry.form = Form::kRecords;
    } else if (form == "utf16") {
      entry.form = Form::kUtf16;
    } else {
      return {Error::kBadSource, Where(number) + ": unknown form \"" + form + "\""};
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// "@gen/fw.bin" becomes generatedDir/fw.bin; an absolute path replaces manifestDir, as operator/
// does.
std::filesystem::path ResolvePath(const std::string& path, const std::filesystem::path& manifestDir,
                                  const std::filesystem::path& generatedDir) {
  constexpr std::string_view kGenerated = "@gen/";
  if (path.starts_with(kGenerated)) return generatedDir / path.substr(kGenerated.size());
  return manifestDir / path;
}

Result<std::vector<TextPair>> ParseRecordSource(std::string_view text) {
  std::vector<TextPair> pairs;
  std::set<uint32_t> keys;
  int number = 0;
  // A UTF-8 byte-order mark is dropped first, so the first key still parses.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (auto raw : Lines(text)) {
    ++number;
    auto line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {Error::kBadSource, Where(number) + ": no \"=\""};
    uint32_t key = 0;
    if (!ReadWhole(Trim(line.substr(0, eq)), kEndKey - 1, key)) {
      return {Error::kBadSource, Where(number) + ": bad key"};
    }
    if (!keys.insert(key).second) {
      return {Error::kBadSource, Where(number) + ": key " + std::to_string(key) + " given twice"};
    }
    auto value = Trim(line.substr(eq + 1));
    // Quotes come off only when both ends have one; a lone quote stays in the text.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '\\') {
        unescaped += value[i];
        continue;
      }
      // A backslash at the very end reads as a zero character and so falls to the unknown-escape
      // error.
      char next = i + 1 < value.size() ? value[++i] : '\0';
      switch (next) {
        case '\\': unescaped += '\\'; break;
        case 'n': unescaped += '\n'; break;
        case 'r': unescaped += '\r'; break;
        case 't': unescaped += '\t'; break;
        default: return {Error::kBadSource, Where(number) + ": unknown escape"};
      }
    }
    auto utf16 = Utf8ToUtf16(unescaped);
    if (!utf16) return {utf16.Err(), Where(number) + ": " + utf16.Detail()};
    // A zero byte in the UTF-8 converts to U+0000 and is caught here.
    if (utf16->find(u'\0') != std::u16string::npos) {
      return {Error::kBadSource, Where(number) + ": a text cannot hold a zero character"};
    }
    pairs.push_back({static_cast<uint16_t>(key), std::move(*utf16)});
  }
  return pairs;
}

Result<std::vector<uint8_t>> TextToUtf16File(std::string_view text) {
  std::string crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is added only before an LF that lacks one, so "a\nb" and "a\r\nb" both become "a\r\nb";
    // a lone CR stays.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
    crlf += text[i];
  }
  auto utf16 = Utf8ToUtf16(crlf);
  if (!utf16) return {utf16.Err(), utf16.Detail()};
  // FF FE is the byte-order mark that DecodeTextResource checks for.
  std::vector<uint8_t> out = {0xFF, 0xFE};
  AppendUtf16Le(out, *utf16);
  return out;
}

Result<Image> HexToImage(std::string_view text, uint8_t fill) {
  struct Chunk {
    uint32_t address;
    std::vector<uint8_t> data;
  };
  std::vector<Chunk> chunks;
  uint32_t upper = 0;  // from extended linear address records
  bool ended = false;
  int number = 0;
  for (auto raw : Lines(text)) {
    ++number;
    auto line = Trim(raw);
    if (line.empty()) continue;
    if (ended) return {Error::kBadSource, Where(number) + ": data after the end record"};
    // ':' plus an even number of hex digits gives an odd length; 11 is the shortest, for count,
    // two address bytes, type and checksum.
    if (line.front() != ':' || line.size() < 11 || line.size() % 2 == 0) {
      return {Error::kBadSource, Where(number) + ": not an Intel HEX record"};
    }
    std::vector<uint8_t> bytes;
    bool ok = true;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      bytes.push_back(uint8_t(HexDigit(line[i], ok) << 4 | HexDigit(line[i + 1], ok)));
    }
    if (!ok) return {Error::kBadSource, Where(number) + ": bad hex digit"};
    // All bytes, checksum included, must add up to 0 modulo 256, and the count byte must equal the
    // data length.
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    if (sum != 0 || bytes.size() != size_t(bytes[0]) + 5) {
      return {Error::kBadSource, Where(number) + ": bad length or checksum"};
    }
    // After an extended address record with data 00 01, upper is 0x10000, so a data record at
    // offset 0x0010 lands at 0x10010.
    uint32_t address = upper + (uint32_t(bytes[1]) << 8 | bytes[2]);
    switch (bytes[3]) {
      // The data leaves out the four leading bytes and the trailing checksum.
      case 0x00: chunks.push_back({address, {bytes.begin() + 4, bytes.end() - 1}}); break;
      case 0x01: ended = true; break;
      case 0x04:
        if (bytes[0] != 2) return {Error::kBadSource, Where(number) + ": bad address record"};
        upper = (uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16);
        break;
      default: return {Error::kBadSource, Where(number) + ": unsupported record type"};
    }
  }
  if (!ended) return {Error::kBadSource, "no end record"};
  // Empty data records are dropped, so they neither move the bounds nor count as data.
  std::erase_if(chunks, [](const Chunk& c) { return c.data.empty(); });
  if (chunks.empty()) return {Error::kBadSource, "no data"};
  uint64_t low = UINT64_MAX, high = 0;
  for (const auto& c : chunks) {
    low = std::min<uint64_t>(low, c.address);
    high = std::max<uint64_t>(high, uint64_t(c.address) + c.data.size());
  }
  // The bounds are 64-bit, so a chunk that ends exactly at 4 GiB does not wrap.
  if (high - low > (1u << 24)) return {Error::kBadSource, "image larger than 16 MiB"};
  Image image;
  image.origin = static_cast<uint32_t>(low);
  image.bytes.assign(high - low, fill);
  // Marks each byte written, so overlapping records fail even when they carry the same value.
  std::vector<bool> written(high - low, false);
  for (const auto& c : chunks) {
    for (size_t i = 0; i < c.data.size(); ++i) {
      size_t at = c.address - low + i;
      if (written[at]) return {Error::kBadSource, "address written twice"};
      written[at] = true;
      image.bytes[at] = c.data[i];
    }
  }
  return image;
}

// For size 1024 the signature starts at 1014, major is at 1022 and minor at 1023. Below 10 bytes
// no trailer is written; in a short image the trailer overwrites the end of the notice.
std::vector<uint8_t> MakeFirmwareImage(size_t size, uint8_t major, uint8_t minor) {
  constexpr std::string_view kNotice =
      "Stand-in for the ICE adapter firmware. The adapter's own program is not part of these "
      "tools; this image only has the size and trailer that the version check and the "
      "firmware loader expect.";
  constexpr std::string_view kSignature = "Talbrex-";
  std::vector<uint8_t> image(size, 0xFF);
  std::copy_n(kNotice.begin(), std::min(kNotice.size(), size), image.begin());
  if (size >= kSignature.size() + 2) {
    size_t at = size - kSignature.size() - 2;
    std::copy(kSignature.begin(), kSignature.end(), image.begin() + at);
    image[size - 2] = major;
    image[size - 1] = minor;
  }
  return image;
}

}  // namespace platform::res::tool
