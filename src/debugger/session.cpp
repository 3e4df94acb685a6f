// The session: device, connection, memory, registers and the program's code.
#include "debugger/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcs51dis/mcs51dis.h"
#include "platform/fs/files.h"

namespace debugger {
namespace {

// A space's tag ORed with an offset gives the host address the driver's memory entry point takes,
// and size bounds the offsets.
struct SpaceInfo {
  const char* name;
  uint32_t tag;
  uint32_t size;
};
// The host's memory-space tags. SFRs are DATA from 0x80.
constexpr SpaceInfo kSpaces[] = {
    {"code", 0xFF000000, 0x10000}, {"xdata", 0x01000000, 0x10000}, {"pdata", 0xFE000000, 0x100},
    {"data", 0xF0000000, 0x100},   {"idata", 0xF3000000, 0x100},   {"sfr", 0xF0000000, 0x100},
};

// Unknown names give nullptr, which callers treat as tag 0 and size 0.
const SpaceInfo* FindSpace(const std::string& name) {
  for (const SpaceInfo& s : kSpaces)
    if (name == s.name) return &s;
  return nullptr;
}

// Upper-case hex, zero-padded to digits: HexText(0x1A, 4) gives "0x001A".
std::string HexText(uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

}  // namespace

// Base 0 accepts decimal, 0x hex, and octal with a leading 0, so "010" is 8. A leading sign or
// space is refused because strtoull would accept it and wrap "-1" to a huge value. Trailing
// characters and anything above 32 bits are refused too.
std::optional<uint32_t> ParseNumber(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (end == s || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

uint32_t SpaceSize(const std::string& space) {
  const SpaceInfo* s = FindSpace(space);
  return s == nullptr ? 0 : s->size;
}

Location At(const std::string& space, uint32_t offset) {
  const SpaceInfo* s = FindSpace(space);
  // At("xdata", 0x1234) gives the host address 0x01001234; an unknown space leaves the address
  // equal to the offset.
  return Location{space, offset, (s == nullptr ? 0 : s->tag) | offset};
}

// Text with no colon means code space. "data:0x30" gives host address 0xF0000030. "data:0x100"
// fails the size check, and "sfr:0x20" is refused even though it fits the 0x100 size.
std::optional<Location> ParseLocation(const std::string& text, std::string* error) {
  std::string space = "code", number = text;
  if (const size_t colon = text.find(':'); colon != std::string::npos) {
    space = text.substr(0, colon);
    number = text.substr(colon + 1);
  }
  const SpaceInfo* info = FindSpace(space);
  if (info == nullptr) {
    *error = "unknown memory space \"" + space + "\" (code, xdata, pdata, data, idata, sfr)";
    return std::nullopt;
  }
  const auto value = ParseNumber(number);
  if (!value || *value >= info->size) {
    *error = "bad address \"" + number + "\" for " + space;
    return std::nullopt;
  }
  if (space == "sfr" && *value < 0x80) {
    *error = "SFR addresses are 0x80-0xFF";
    return std::nullopt;
  }
  return At(space, *value);
}

Session::Session(Listener& listener) : listener_(listener), host_(listener) {
  // Commands that the driver hands to the host end up in OnDriverCommand.
  host_.onCommand = [this](const std::string& text) { OnDriverCommand(text); };
}

// Clearing the hook stops a callback during the host's unload, in its destructor, from reaching
// this Session.
Session::~Session() { host_.onCommand = nullptr; }

Status Session::LoadDriver(const std::string& path) {
  std::string error;
  if (!host_.Load(path, &error)) return Status::Fail(error);
  return {};
}

Status Session::SelectTarget(const std::string& name, std::string* keyOut) {
  if (connected_) return Status::Fail("disconnect first");
  // Part names carry their package after a dash ("T5F604-B"); the device key names the chip.
  std::string part = name;
  // "T5F604-B" gives the key "-pT5F604" while part stays "T5F604-B"; "-pT5F604" keeps its key and
  // part becomes "T5F604".
  const std::string key = part.rfind("-p", 0) == 0 ? part : "-p" + part.substr(0, part.find('-'));
  if (part.rfind("-p", 0) == 0) part = part.substr(2);
  AgdiDeviceRecord& d = host_.Device();
  // The record is zeroed and refilled; snprintf cuts each text to its field's size.
  std::memset(&d, 0, sizeof d);
  std::snprintf(d.deviceKey, sizeof d.deviceKey, "%s", key.c_str());
  std::snprintf(d.optionText, sizeof d.optionText, "%s", optionText_.c_str());
  std::snprintf(d.deviceName, sizeof d.deviceName, "%s", part.c_str());
  // The driver must answer 8051 to accept the record. On refusal, partName_ and selected_ keep
  // their earlier values, while the record stays as rewritten here.
  if (host_.Api().enumDevices(&d, 2) != 8051) return Status::Fail("the driver refused the device record");
  partName_ = part;
  selected_ = true;
  if (keyOut != nullptr) *keyOut = key;
  return {};
}

bool Session::OptionDialog(uint32_t code) {
  // The driver's cap entry edits this copy. Text longer than the buffer is cut, and the edit is
  // kept only when the answer is 1.
  char text[kAgdiOptionTextMin] = {};
  std::snprintf(text, sizeof text, "%s", optionText_.c_str());
  AgdiOptionRecord record{};
  record.optionText = text;
  const bool ok = host_.Api().cap(code, &record) == 1;
  if (ok) optionText_ = text;
  return ok;
}

void Session::SetOptionText(const std::string& text) {
  optionText_ = text;
  // The IDE keeps the text in its project and gives it to the driver with the device.
  if (selected_ && !connected_) {
    std::snprintf(host_.Device().optionText, sizeof host_.Device().optionText, "%s", optionText_.c_str());
    host_.Api().enumDevices(&host_.Device(), 2);
  }
}

Status Session::Connect() {
  if (!selected_) return Status::Fail("no target: select one with \"target PART\"");
  // A session whose adapter is gone gets exit code 0x040C first, so this call can open a new one
  // instead of failing as already connected.
  if (connected_ && host_.AdapterGone()) {
    // The driver lost the adapter: that session is over, and this connect starts a new one.
    host_.Api().init(0x040C, nullptr);
    connected_ = false;
  }
  if (connected_) return Status::Fail("already connected");
  host_.ClearAdapterGone();
  // After an exit the driver has let the device go: it is handed over again, as the IDE does at
  // every session.
  if (host_.ExitPosted()) host_.Api().enumDevices(&host_.Device(), 2);
  if (!host_.HandedOver()) host_.HandOver();
  host_.ClearExitPosted();
  // Any nonzero answer to 0x0100 is a failed connect, and connected_ stays false.
  if (host_.Api().init(0x0100, nullptr) != 0) return Status::Fail("Cannot connect to " + partName_ + ".");
  connected_ = true;
  return {};
}

Status Session::Disconnect() {
  if (!connected_) return Status::Fail("not connected");
  host_.Api().init(0x040C, nullptr);
  connected_ = false;
  // The IDE reads the options back from the device record after exit.
  const AgdiDeviceRecord& d = host_.Device();
  // strnlen bounds the copy when the driver leaves the field without a terminator.
  optionText_ = std::string(d.optionText, strnlen(d.optionText, sizeof d.optionText));
  return {};
}

void Session::Shutdown() {
  if (connected_) Disconnect();
  host_.Unload();
}

Status Session::NeedConnection() const {
  if (!connected_) return Status::Fail("not connected: use \"connect\"");
  return {};
}

Status Session::Read(const Location& at, uint8_t* buffer, uint32_t count) {
  if (Status s = NeedConnection(); !s) return s;
  AgdiAddress address{at.hostAddress, 0};
  // Code is read with access code 4 and every other space with code 1, always at the tagged host
  // address.
  const uint32_t code = at.space == "code" ? 4 : 1;
  const uint32_t r = host_.Api().memAcc(code, buffer, &address, count);
  if (r != 0) return Status::Fail("cannot read " + at.space + " memory (driver answer " + std::to_string(r) + ")");
  // A read the driver answers with 0 still fails if the driver reported the adapter gone.
  if (host_.AdapterGone()) return Status::Fail("the adapter is gone: connect again once it is back");
  return {};
}

Status Session::Write(const Location& at, const std::vector<uint8_t>& bytes) {
  if (Status s = NeedConnection(); !s) return s;
  // The driver's entry point takes a writable buffer, so a copy of the const bytes is passed.
  std::vector<uint8_t> copy = bytes;
  // Code writes take the bare offset with access code 3; other spaces use the tagged address with
  // code 2. On failure, the low 16 bits of errorAddress name the place.
  AgdiAddress address{at.space == "code" ? at.offset : at.hostAddress, 0};
  const uint32_t code = at.space == "code" ? 3 : 2;
  const uint32_t r = host_.Api().memAcc(code, copy.data(), &address, static_cast<uint32_t>(copy.size()));
  if (r != 0) {
    return Status::Fail("cannot write " + at.space + " memory at " + HexText(address.errorAddress & 0xFFFF, 4) +
                        " (driver answer " + std::to_string(r) + ")");
  }
  return {};
}

Instruction Session::Disassemble(uint32_t address) {
  uint8_t bytes[3] = {};
  // Three bytes (the longest 8051 instruction) are read with no connection check and with the
  // answer ignored, so a failed read disassembles zeros. The address wraps to 16 bits.
  AgdiAddress a{0xFF000000 | (address & 0xFFFF), 0};
  host_.Api().memAcc(4, bytes, &a, 3);
  const mcs51dis::Disassembly d = mcs51dis::Disassemble(bytes, static_cast<uint16_t>(address));
  Instruction out;
  out.address = address & 0xFFFF;
  // Only the bytes the instruction actually uses are kept.
  out.bytes.assign(bytes, bytes + d.length);
  out.text = d.text;
  return out;
}

Status Session::Registers(std::vector<RegisterInfo>* registers) {
  if (Status s = NeedConnection(); !s) return s;
  AgdiRegTree* tree = host_.RegisterTree();
  if (tree == nullptr) return Status::Fail("the driver registered no register window");
  // The names and order of the driver's register window, with values read through the
  // register and memory entry points: the window's own update pauses 500 ms for the IDE,
  // which a command line does not need.
  const uint32_t errors = host_.DriverErrors();
  uint8_t sfr[0x80] = {};
  // One read fetches all SFRs, 0x80 to 0xFF, into sfr[0] to sfr[0x7F]; SP and B are then taken
  // from this block.
  AgdiAddress at{0xF0000080, 0};
  if (host_.Api().memAcc(1, sfr, &at, sizeof sfr) != 0 || host_.DriverErrors() != errors) {
    return Status::Fail("cannot read the registers");
  }
  auto reg = [&](uint32_t number, uint32_t width) {
    uint8_t bytes[4] = {};
    host_.Api().regAcc(1, number, bytes);
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    return v;
  };
  const uint8_t psw = sfr[0xD0 - 0x80];
  registers->clear();
  for (uint32_t i = 0; i < tree->itemCount; ++i) {
    const AgdiRegItem& item = tree->items[i];
    // Unnamed items in the window are skipped.
    if (item.name[0] == '\0') continue;
    RegisterInfo r;
    r.name = item.isPc ? "pc" : std::string(item.name, strnlen(item.name, sizeof item.name));
    r.group = item.group;
    r.id = item.id;
    static constexpr struct {
      uint8_t mask, shift;
    } kPswBits[] = {{0x01, 0}, {0x02, 1}, {0x04, 2}, {0x18, 3}, {0x20, 5}, {0x40, 6}, {0x80, 7}};
    char text[16];
    if (r.id < 8) {
      r.value = reg(r.id, 1);
    } else if (r.id == 0x10) {
      r.value = reg(kAgdiRegAcc, 1);
    } else if (r.id == 0x11) {
      r.value = sfr[0xF0 - 0x80];
    } else if (r.id == 0x12) {
      r.value = sfr[0x81 - 0x80];
    } else if (r.id == 0x13) {
      r.value = reg(kAgdiRegDptr, 2);
    } else if (r.id == 0x14) {
      r.value = reg(kAgdiRegPc, 4) & 0xFFFF;
    } else if (r.id == 0x100) {
      r.value = psw;
    } else if (r.id > 0x100 && r.id <= 0x107) {
      // PSW bit fields come from the table: with PSW 0x99, id 0x104 uses mask 0x18 and shift 3, so
      // the value is 3, shown in decimal.
      r.value = uint32_t(psw & kPswBits[r.id - 0x101].mask) >> kPswBits[r.id - 0x101].shift;
    }
    if (r.id == 0x13 || r.id == 0x14) {
      std::snprintf(text, sizeof text, "0x%04x", r.value & 0xFFFF);
    } else if (r.id > 0x100) {
      std::snprintf(text, sizeof text, "%u", r.value);
    } else {
      std::snprintf(text, sizeof text, "0x%02x", r.value & 0xFF);
    }
    r.text = text;
    registers->push_back(std::move(r));
  }
  // A second check covers the regAcc reads made in the loop.
  if (host_.DriverErrors() != errors) return Status::Fail("cannot read the registers");
  return {};
}

std::optional<uint32_t> Session::Register(const std::string& name) {
  if (!connected_) return std::nullopt;
  // A known halt PC answers without asking the driver.
  if (name == "pc" && haltPc_) return *haltPc_;
  // The driver's register record answers these without the SFR block.
  static constexpr struct {
    const char* name;
    uint32_t number, width;
  } kRecord[] = {{"r0", 0, 1}, {"r1", 1, 1}, {"r2", 2, 1}, {"r3", 3, 1}, {"r4", 4, 1}, {"r5", 5, 1},
                 {"r6", 6, 1}, {"r7", 7, 1}, {"a", kAgdiRegAcc, 1}, {"dptr", kAgdiRegDptr, 2}};
  for (const auto& r : kRecord) {
    if (name != r.name) continue;
    const uint32_t errors = host_.DriverErrors();
    uint8_t bytes[4] = {};
    host_.Api().regAcc(1, r.number, bytes);
    if (host_.DriverErrors() != errors) return std::nullopt;
    // DPTR comes back as two little-endian bytes.
    return r.width == 2 ? uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 : uint32_t(bytes[0]);
  }
  // Other names fall back to the whole window, matched against its item names ("pc" for the PC
  // item).
  std::vector<RegisterInfo> all;
  if (!Registers(&all)) return std::nullopt;
  for (const RegisterInfo& r : all)
    if (r.name == name) return r.value;
  return std::nullopt;
}

Status Session::SetRegister(const std::string& name, uint32_t value) {
  if (Status s = NeedConnection(); !s) return s;
  AgdiRegTree* tree = host_.RegisterTree();
  if (tree == nullptr) return Status::Fail("the driver registered no register window");
  if (name == "pc") {
    if (value > 0xFFFF) return Status::Fail("the PC is 16 bits");
    for (uint32_t i = 0; i < tree->itemCount; ++i) {
      if (!tree->items[i].isPc) continue;
      // The PC is written through the window's set function on the item marked isPc; the driver
      // must answer 1.
      tree->get(nullptr, 0x80000000u);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
      if (tree->set(&tree->items[i], bytes) != 1) return Status::Fail("the driver refused the PC");
      return {};
    }
    return Status::Fail("the driver's register window has no PC");
  }
  // The other registers live in memory: the IDE writes them there.
  struct Home {
    const char* name;
    uint32_t address;
    uint32_t width;
  };
  static constexpr Home kHomes[] = {{"a", 0x00E0, 1}, {"acc", 0x00E0, 1}, {"b", 0x00F0, 1},
                                    {"sp", 0x0081, 1}, {"psw", 0x00D0, 1}, {"dptr", 0x0082, 2}};
  uint32_t address = 0, width = 1;
  if (name.size() == 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '7') {
    const auto psw = Register("psw");
    // R0 to R7 sit in the bank chosen by PSW bits 3-4: with PSW 0x10 (bank 2), R3 is at 8*2+3 =
    // 0x13. An unreadable PSW counts as bank 0.
    address = 8 * ((psw.value_or(0) >> 3) & 3) + uint32_t(name[1] - '0');
  } else {
    bool known = false;
    for (const Home& h : kHomes)
      if (name == h.name) address = h.address, width = h.width, known = true;
    if (!known) return Status::Fail("unknown register \"$" + name + "\"");
  }
  // One-byte registers take values below 256 and DPTR values below 65536.
  if (value >= (1u << (8 * width))) return Status::Fail("value too large for $" + name);
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(value)};
  // DPTR is written low byte at 0x82 and high byte at 0x83.
  if (width == 2) bytes.push_back(static_cast<uint8_t>(value >> 8));
  return Write(At("data", address), bytes);
}

// The table of the device selected now, asked for as the IDE does at every session.
AgdiMenuEntry* Session::PeripheralMenu() {
  AgdiMenuEntry* menu = nullptr;
  // The menu is asked for afresh into a local variable, leaving the host's menu_ untouched; with
  // no driver bound, the answer is null.
  if (host_.Api().init != nullptr) host_.Api().init(0x0307, &menu);
  return menu;
}

void Session::UpdateViews() {
  // The driver's update walk runs only when the driver answers with a menu and has given an update
  // function.
  if (PeripheralMenu() != nullptr && host_.UpdateWalk() != nullptr) host_.UpdateWalk()();
}

}  // namespace debugger
