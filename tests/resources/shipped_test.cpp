// Walks the resources that chipforge and the driver library carry, read by path from the built
// files, and checks them against the rules the programmer and the library rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "platform/resources/dynamic.h"
#include "platform/resources/module.h"
#include "platform/resources/records.h"
#include "platform/resources/utf.h"

namespace platform::res {
namespace {

// An option field: the first byte and a mask whose bits may run into the following bytes.
struct Field {
  uint32_t byte = 0;
  uint32_t mask = 0;
  bool operator==(const Field&) const = default;
};

// Empty parts between separators are kept, and so is an empty last part after a trailing
// separator, which getline alone drops. For example "a||b|" gives "a", "", "b", "". An empty text
// gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// "byte|mask"
std::optional<Field> ParseField(const std::string& byteText, const std::string& maskText) {
  auto byte = ParseNumber(std::string_view(byteText));
  auto mask = ParseNumber(std::string_view(maskText));
  // Both texts must be consumed entirely and the mask must be nonzero. "4" and "0x0F" give {4,
  // 15}, while "0x0Fz" or a mask of "0" is refused.
  if (byte.length != byteText.size() || mask.length != maskText.size() || mask.value == 0) {
    return std::nullopt;
  }
  return Field{byte.value, mask.value};
}

std::optional<Field> ParseField(const std::string& text) {
  auto parts = Split(text, '|');
  // "byte|mask" must split into exactly two parts.
  if (parts.size() != 2) return std::nullopt;
  return ParseField(parts[0], parts[1]);
}

// The option bits a field covers: a little-endian word starting at its byte.
std::bitset<128> Bits(const Field& f) {
  std::bitset<128> bits;
  for (int i = 0; i < 32; ++i) {
    // The bit index is byte * 8 + i, so {1, 0x0300} sets bits 16 and 17. A bit past 127 would make
    // std::bitset::set throw.
    if (f.mask & (1u << i)) bits.set(f.byte * 8 + i);
  }
  return bits;
}

// Returns the byte holding the mask's highest set bit: {2, 0x0100} gives 3. A zero mask leaves the
// field's own byte.
size_t HighestByte(const Field& f) {
  size_t high = f.byte;
  for (int i = 0; i < 32; ++i) {
    if (f.mask & (1u << i)) high = f.byte + i / 8;
  }
  return high;
}

struct Choice {
  std::string label;
  uint32_t value = 0;
};

// Parses "label,value|label,value". Any entry without exactly one comma, or whose value is not
// wholly numeric, makes the whole result empty.
std::vector<Choice> Choices(const std::string& text) {
  std::vector<Choice> out;
  for (const auto& entry : Split(text, '|')) {
    auto parts = Split(entry, ',');
    if (parts.size() != 2) return {};
    auto value = ParseNumber(std::string_view(parts[1]));
    if (value.length != parts[1].size()) return {};
    out.push_back({parts[0], value.value});
  }
  return out;
}

class Shipped : public testing::Test {
 protected:
  // The executable is opened once per suite and moved to the heap, so every test shares one
  // Module. A failed open stops setup with chipforge_ left null.
  static void SetUpTestSuite() {
    auto module = Module::Open(HARBRIN_CHIPFORGE_FILE);
    ASSERT_TRUE(module) << module.Message();
    chipforge_ = new Module(std::move(*module));
  }
  static void TearDownTestSuite() {
    delete chipforge_;
    chipforge_ = nullptr;
  }
  static Module* chipforge_;
};
Module* Shipped::chipforge_ = nullptr;

// Record ids the executable must hold, no more and no fewer.
const std::set<uint32_t> kShippedIds = {4105, 4130, 4139, 4140, 4141, 4142, 4143, 4145,
                                        4153, 4155, 4206, 4222, 4245, 4303, 4304, 4305,
                                        4306, 4307, 4308, 4382, 4400, 4401, 4402};
// Records with nine option-bit keys; every other record has eleven.
const std::set<uint32_t> kNineBitRecords = {4245, 4303, 4304, 4305, 4306, 4307, 4308};
// Option-bit names allowed in bit keys. All of them must be used by some record.
const std::set<std::string> kBitNames = {
    "LOCK",   "SB",     "HWBS",   "HWBS2",  "ENLVRC", "ENLVRO", "LVFWP", "ENROSC", "ENRCO", "OSCDN",
    "BO0REO", "BO1REO", "BO1S0O", "BO1S1O", "BODRE",  "WRENO",  "HWENW", "NSWDT",  "WDTRCO", "WDSFWP"};

TEST_F(Shipped, EveryPartRecordIsCompleteAndConsistent) {
  auto records = ReadPartRecords(*chipforge_);
  ASSERT_TRUE(records) << records.Message();
  std::set<uint32_t> ids;
  std::set<std::string> shownNames;
  std::set<std::string> namesUsed;
  for (const auto& [id, record] : *records) {
    SCOPED_TRACE("record " + std::to_string(id));
    ids.insert(id);
    // Keys every record must have. Keys 6, 7 and 8 are present together or not at all.
    for (uint16_t key : {0, 1, 2, 3, 4, 5, 9, 12, 15, 16, 17, 18, 19, 20, 22, 23, 162, 163}) {
      EXPECT_TRUE(record.Has(key)) << "key " << key;
    }
    EXPECT_EQ(record.Has(6), record.Has(7));
    EXPECT_EQ(record.Has(6), record.Has(8));
    EXPECT_EQ(record.Number(3), 1u);
    EXPECT_EQ(record.Number(16), 1u);
    // Key 162 is the device-type code used in the display name. Key 2 is the number of option
    // bytes, from 5 to 9.
    const uint32_t type = record.Number(162);
    const uint32_t count = record.Number(2);
    EXPECT_GT(type, 0u);
    EXPECT_LE(type, 0xFFFFFFu);
    EXPECT_NE(record.Number(163), type);
    EXPECT_GE(count, 5u);
    EXPECT_LE(count, 9u);

    // Our display names: "T" + device-type code, a suffix where codes repeat.
    std::string name = record.Text(0).value_or("");
    std::string shown = name.substr(0, name.find(' '));
    char code[16];
    // For example, type 0x5F410 gives "T5F410". A repeated code adds "-" and one more character,
    // so the name is two characters longer.
    std::snprintf(code, sizeof code, "T%X", type);
    EXPECT_TRUE(shown == code || (shown.starts_with(std::string(code) + "-") &&
                                  shown.size() == std::strlen(code) + 2))
        << shown;
    EXPECT_TRUE(shownNames.insert(shown).second) << "repeated name " << shown;

    // Default option bytes: one per option byte, each a byte.
    std::string defaults = record.Text(15).value_or("");
    // Commas, semicolons and bars all separate default values, so they become spaces before
    // splitting on whitespace. There must be one value per option byte, each at most 0xFF.
    for (char& c : defaults) c = (c == ',' || c == ';' || c == '|') ? ' ' : c;
    std::istringstream tokens(defaults);
    std::string token;
    uint32_t values = 0;
    while (tokens >> token) {
      auto value = ParseNumber(std::string_view(token));
      EXPECT_EQ(value.length, token.size()) << token;
      EXPECT_LE(value.value, 0xFFu) << token;
      ++values;
    }
    EXPECT_EQ(values, count);

    // Fields of the lists and the watchdog group, and the option bits, never share a bit.
    std::vector<std::pair<std::string, Field>> fields;
    // Each field must parse as "byte|mask" and end before option byte count.
    auto addField = [&](const std::string& what, const std::string& text) {
      auto field = ParseField(text);
      ASSERT_TRUE(field) << what << " \"" << text << "\"";
      EXPECT_LT(HighestByte(*field), count) << what;
      fields.emplace_back(what, *field);
    };
    addField("key 4", *record.Text(4));
    if (record.Has(6)) addField("key 7", *record.Text(7));
    addField("key 18", *record.Text(18));
    addField("key 19", *record.Text(19));
    std::map<std::string, Field> bitByName;
    uint16_t key = 256;
    // Bit keys run upward from 256 until the first missing key. Each holds five parts: byte, mask,
    // a known name, a non-empty label, and a description with at least one non-ASCII byte.
    for (; record.Has(key); ++key) {
      auto parts = Split(*record.Text(key), '|');
      ASSERT_EQ(parts.size(), 5u) << "key " << key;
      auto field = ParseField(parts[0], parts[1]);
      ASSERT_TRUE(field) << "key " << key;
      EXPECT_LT(HighestByte(*field), count) << "key " << key;
      EXPECT_TRUE(kBitNames.contains(parts[2])) << parts[2];
      EXPECT_FALSE(parts[3].empty());
      EXPECT_TRUE(std::any_of(parts[4].begin(), parts[4].end(), [](char c) { return c & 0x80; }))
          << "no Chinese description for " << parts[2];
      EXPECT_TRUE(bitByName.emplace(parts[2], *field).second) << "repeated bit " << parts[2];
      namesUsed.insert(parts[2]);
      fields.emplace_back(parts[2], *field);
    }
    EXPECT_EQ(key - 256, kNineBitRecords.contains(id) ? 9 : 11);
    EXPECT_LE(key, 268);
    // Fields are compared pairwise, and any shared bit is reported with both names.
    for (size_t i = 0; i < fields.size(); ++i) {
      for (size_t j = i + 1; j < fields.size(); ++j) {
        EXPECT_TRUE((Bits(fields[i].second) & Bits(fields[j].second)).none())
            << fields[i].first << " overlaps " << fields[j].first;
      }
    }
    // Variants 3 and 4 force bit 0 of option byte 3; no option bit may live there.
    if (record.Number(3840) == 3 || record.Number(3840) == 4) {
      for (const auto& [what, field] : fields) {
        // Bits({3, 0x01}) is bit 24, bit 0 of option byte 3.
        EXPECT_TRUE((Bits(field) & Bits({3, 0x01})).none()) << what;
      }
    }
    // The watchdog-disable field is the HWENW bit; key 12 clears the boot-from-ISP bits.
    ASSERT_TRUE(bitByName.contains("HWENW"));
    EXPECT_EQ(ParseField(*record.Text(17)), bitByName["HWENW"]);
    // Key 12 is a comma-separated list of "byte|mask" references. Each must equal the HWBS or
    // HWBS2 field.
    for (const auto& ref : Split(*record.Text(12), ',')) {
      auto field = ParseField(ref);
      ASSERT_TRUE(field) << ref;
      EXPECT_TRUE(*field == bitByName["HWBS"] || *field == bitByName["HWBS2"]) << ref;
    }

    // Lists: ISP choices start at "None" and grow; eight prescaler choices.
    auto isp = Choices(*record.Text(5));
    ASSERT_FALSE(isp.empty());
    EXPECT_EQ(isp.front().label, "None");
    EXPECT_EQ(isp.front().value, 0u);
    for (size_t i = 1; i < isp.size(); ++i) EXPECT_GT(isp[i].value, isp[i - 1].value);
    const uint32_t ispMask = ParseField(*record.Text(4))->mask;
    // The number of ISP choices follows the ISP field's mask: 0xE2 gives 16, 0xE0 gives 8, and any
    // other mask gives 4.
    EXPECT_EQ(isp.size(), ispMask == 0xE2 ? 16u : ispMask == 0xE0 ? 8u : 4u);
    // Key 20 must list exactly eight prescaler choices.
    EXPECT_EQ(Choices(*record.Text(20)).size(), 8u);
  }
  EXPECT_EQ(ids, kShippedIds);
  EXPECT_EQ(namesUsed, kBitNames);
}

TEST_F(Shipped, EveryIspCodeKeyHasItsCodePlacedInTheIspArea) {
  auto records = ReadPartRecords(*chipforge_);
  ASSERT_TRUE(records);
  auto container = chipforge_->Find(kTypeDynamic, kIspContainer);
  ASSERT_TRUE(container) << container.Message();
  auto entries = ParseBlobContainer(*container);
  ASSERT_TRUE(entries) << entries.Message();
  std::set<uint16_t> keys;
  // Keys in the ISP container must be unique.
  for (const auto& entry : *entries) EXPECT_TRUE(keys.insert(entry.key).second);
  std::set<uint16_t> used;
  for (const auto& [id, record] : *records) {
    SCOPED_TRACE("record " + std::to_string(id));
    // Key 9 selects the record's blob in the ISP container.
    auto key = static_cast<uint16_t>(record.Number(9));
    used.insert(key);
    auto code = LookupBlob(*container, key);
    ASSERT_TRUE(code) << code.Message();
    ASSERT_GE(code->size(), 3u);
    EXPECT_EQ((*code)[0], 0x02) << "no long jump";
    // Inserting the code selects the first ISP choice that holds it, at the top of the flash.
    uint32_t area = 0;
    // Choices are in ascending order, so the first one at least as large as the code is the
    // smallest area that fits. A 700-byte code with choices 512 and 1024 picks 1024.
    for (const auto& choice : Choices(*record.Text(5))) {
      if (choice.value >= code->size()) {
        area = choice.value;
        break;
      }
    }
    ASSERT_NE(area, 0u) << "no ISP choice holds " << code->size() << " bytes";
    // Key 1 is taken as the top of the flash, so the area starts area bytes below it.
    const uint32_t origin = record.Number(1) - area;
    // Bytes 1 and 2 form the jump target, high byte first. It must fall inside the code once the
    // code is placed at origin.
    const uint32_t target = uint32_t((*code)[1]) << 8 | (*code)[2];
    EXPECT_GE(target, origin);
    EXPECT_LT(target, origin + code->size());
  }
  // Every blob is used by some record, and every record's key names a blob.
  EXPECT_EQ(keys, used);
}

TEST_F(Shipped, LanguageTablesHaveTheSameKeysAndTheExactEnglishTexts) {
  auto english = chipforge_->Find(kTypeDynamic, kEnglishTable);
  auto chinese = chipforge_->Find(kTypeDynamic, kChineseTable);
  ASSERT_TRUE(english);
  ASSERT_TRUE(chinese);
  auto en = Record::Parse(*english);
  auto zh = Record::Parse(*chinese);
  ASSERT_TRUE(en);
  ASSERT_TRUE(zh);
  std::set<uint16_t> enKeys, zhKeys;
  // Both tables must have the same keys, and no Chinese text may be empty.
  for (const auto& [key, text] : en->Texts()) enKeys.insert(key);
  for (const auto& [key, text] : zh->Texts()) {
    zhKeys.insert(key);
    EXPECT_FALSE(text.empty()) << key;
  }
  EXPECT_EQ(enKeys, zhKeys);
  EXPECT_EQ(enKeys.size(), 89u);
  EXPECT_EQ(en->Text(0), "English");
  EXPECT_EQ(zh->Text(0), "简体中文");
  // Texts whose spacing and punctuation are easy to get wrong.
  EXPECT_EQ(en->Text(1045), "Address : 0x");
  EXPECT_EQ(en->Text(1112), "Target is not");
  EXPECT_EQ(en->Text(1126), "Detect if ICE adapter is exist...");
  EXPECT_EQ(en->Text(1131),
            "Unmatched firmware version on the ICE. Press <OK> to update or <Cancel> to quit .");
  EXPECT_EQ(en->Text(2006), "The target is not supported!");
  EXPECT_EQ(en->Text(2007), "This version of dll is not correspond to the application !");
  // The title gets the firmware version two characters before its end, inside the parentheses.
  for (const Record* table : {&*en, &*zh}) EXPECT_TRUE(table->Text(102)->ends_with("0.0)"));
}

TEST_F(Shipped, FormTemplateHasItsLayout) {
  auto form = chipforge_->Find(kTypeText, 171);
  ASSERT_TRUE(form);
  auto text = DecodeTextResource(*form);
  ASSERT_TRUE(text) << text.Message();
  const std::string& all = *text;
  std::vector<std::string> lines;
  // Splits on CRLF. The part after the last CRLF is the final line, so a trailing CRLF would add
  // an empty line.
  for (size_t start = 0;;) {
    size_t end = all.find("\r\n", start);
    lines.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(all.find('\n') , all.find("\r\n") + 1);  // no bare line feeds
  // Each of these lines is exactly 80 characters: the title's 21 characters padded by 30 and 29
  // blanks, or a 10-character label plus 29 underscores and 41 blanks.
  EXPECT_EQ(lines[3], std::string(30, ' ') + "TALBREX TPJ FORM V1.0" + std::string(29, ' '));
  EXPECT_EQ(lines[8], "   To   : " + std::string(29, '_') + std::string(41, ' '));
  EXPECT_EQ(lines[10].substr(0, 10), "   From : ");
  EXPECT_EQ(lines[12].size(), 80u);
  // Placeholders in printf style stay in the text for the caller to fill.
  EXPECT_EQ(lines[18], "      MCU Body        %-50s");
  EXPECT_EQ(lines[36], "      Random Key      %-50s");
  EXPECT_EQ(lines[38], "      Option");
  EXPECT_EQ(lines[41], "        . IAP Space Size : %-48s");
  EXPECT_EQ(lines[43], "        %-65s");
  for (int i = 45; i <= 56; ++i) {
    EXPECT_EQ(lines[i], "          %16s : %-8s      %16s : %-8s") << i;
  }
  EXPECT_EQ(lines[62], "   Customer's approved    : " + std::string(25, '_') + "   Date : " +
                           std::string(13, '_'));
  EXPECT_EQ(lines[65], "   Talbrex representative : " + std::string(25, '_') + "   Date : " +
                           std::string(13, '_'));
  // One format string: 10 labelled values, 3 option lines, the watchdog line, 24 bit cells.
  size_t conversions = 0;
  for (size_t at = all.find('%'); at != std::string::npos; at = all.find('%', at + 1)) {
    ++conversions;
  }
  EXPECT_EQ(conversions, 10u + 3u + 1u + 48u);
}

TEST(ShippedLibrary, FirmwareImageAndVersionAsTheProgrammerChecksThem) {
  auto lib = Module::Open(HARBRIN_TESTLIB_FILE);  // built from the library's manifest
  ASSERT_TRUE(lib) << lib.Message();
  auto fw = lib->Find(kTypeFirmware, 5096);
  ASSERT_TRUE(fw);
  ASSERT_EQ(fw->size(), 13056u);
  // The image must hold a fixed 8-character text that stops 2 bytes short of its end, and its last
  // two bytes must be 0x02 and 0x43.
  EXPECT_EQ(std::string(fw->end() - 10, fw->end() - 2), "Talbrex-");
  EXPECT_EQ((*fw)[13054], 0x02);
  EXPECT_EQ((*fw)[13055], 0x43);
  // 0x00020046 is version 2.70, the lowest the programmer accepts.
  EXPECT_GE(lib->Version()->MostSignificant(), 0x00020046u);
}

}  // namespace
}  // namespace platform::res
