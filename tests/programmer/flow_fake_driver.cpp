/*
 * Implements, as free functions over one global FakeAdapter, the calls a Driver table points to,
 * so the flows under test drive a simulated adapter, chip flash, off-line job store and firmware
 * loader. FakeDriverScope's constructor zeroes a fresh IceState, links it to a fresh FakeAdapter,
 * makes that adapter the global one and fills the Driver's pointers with these functions; its
 * destructor clears the global, so every call must happen while one scope is alive. The flows pass
 * command, address, length and data through the shared IceState before calling Write, WriteOr or
 * Read. Write arms answerPending and the next Read consumes it. Fault counters in FakeAdapter are
 * used up as calls arrive, and most calls append to the adapter's record fields for the tests to
 * inspect.
 */
#include "flow_fake_driver.h"

#include <algorithm>
#include <cstring>

namespace programmer::testing {

namespace {

// Set only by FakeDriverScope's constructor and reset to null by its destructor; every function
// below dereferences it, so it must be non-null whenever a driver call runs.
FakeAdapter* gFake = nullptr;
// Only its address is used, as the non-null handle that marks an open device; its value is never
// read.
int gHandleToken = 0;

FakeAdapter& F() { return *gFake; }
IceState& I() { return *gFake->ice; }
// CreateDevice sets the handle; CloseDevice, Set(0x81), Vanish and Write's 0x44 clear it.
bool Open() { return F().tbhid.handle != nullptr; }

// A locked chip answers ReadId with lockedId instead of its type, which is how the flows detect
// the lock.
uint32_t ChipReportsId() { return F().locked ? F().lockedId : F().chipType; }

// After this the application no longer enumerates and the open handle is gone, so later calls fail
// as not open and CreateDevice for the application returns 0.
void Vanish() {
  F().applicationPresent = false;
  F().tbhid.handle = nullptr;
}

// Every attempt first records the IDs and leaves the device closed, so a failed attempt also drops
// an earlier handle. Only the loader product ID passes through the loader gates; any other product
// ID counts in createCalls and opens only for kIceVendorId while the application is present.
int CreateDevice(int vendorId, int productId) {
  FakeAdapter& f = F();
  f.tbhid.vendorId = static_cast<uint16_t>(vendorId);
  f.tbhid.productId = static_cast<uint16_t>(productId);
  f.tbhid.handle = nullptr;
  f.tbhid.featureLength = 0;
  if (productId == kIceLoaderProductId) {
    ++f.loaderCreateCalls;
    // With loaderAppearsAfter at 2, the first two loader attempts return 0 and the third goes on
    // to the presence check.
    if (f.loaderAppearsAfter > 0) {
      --f.loaderAppearsAfter;
      return 0;
    }
    if (!f.loaderPresent) return 0;
    // After its reset the loader is seen a few more times before it is gone.
    if (f.loaderLingers > 0 && !f.loaderStarted && f.applicationPresent) {
      // With loaderLingers at 2, the first call takes it to 1 and opens, the second takes it to 0,
      // marks the loader absent and still opens, and the third returns 0.
      if (--f.loaderLingers == 0) f.loaderPresent = false;
    }
  } else {
    ++f.createCalls;
    if (vendorId != kIceVendorId || !f.applicationPresent) return 0;
  }
  // Feature length comes from the adapter so tests can make HidSetFeature refuse reports of the
  // wrong size.
  f.tbhid.handle = &gHandleToken;
  f.tbhid.featureLength = f.featureLength;
  f.tbhid.inputLength = 65;
  f.tbhid.outputLength = 65;
  return 1;
}

int CloseDevice() {
  F().tbhid.handle = nullptr;
  return 1;
}

// The command is the low byte of the code the last Set stored. A closed device still returns 1, so
// the failure shows only when the following Read finds no answer.
int Write() {
  FakeAdapter& f = F();
  if (!Open()) return 1;
  IceState& ice = I();
  int command = static_cast<int>(ice.command & 0xFF);
  // Simulates the adapter restarting into its loader: the application leaves, the loader appears
  // and the open handle drops.
  if (command == 0x44) {
    f.applicationPresent = false;
    f.loaderPresent = true;
    f.tbhid.handle = nullptr;
    return 1;
  }
  if (command == 0xA8) {
    ++f.versionQuestions;
    // A lost answer leaves nothing pending, so the next Read returns 0; a corrupt one arrives with
    // every bit of the minor byte inverted.
    if (f.loseVersionAnswers > 0) {
      --f.loseVersionAnswers;
      f.answerPending = false;
      return 1;
    }
    ice.data[0] = f.firmware[0];
    ice.data[1] = f.firmware[1];
    ice.data[2] = f.info[0];
    if (f.corruptVersionAnswers > 0) {
      --f.corruptVersionAnswers;
      ice.data[1] ^= 0xFF;
    }
    f.answerPending = true;
    return 1;
  }
  if (command == 0x83 || command == 0xA2 || command == 0xA3) {
    // The index is the number of blocks already accepted, so the fault indexes count from 0 over
    // this session's blocks; an unplug happens before recording, leaving blocks.size() equal to
    // unplugAtBlock.
    int index = static_cast<int>(f.blocks.size());
    if (index == f.unplugAtBlock) {
      Vanish();
      return 1;
    }
    f.blocks.push_back({command, ice.address, ice.length});
    // The payload is capped at kIceDataSize whatever length claims.
    std::vector<uint8_t> bytes(ice.data, ice.data + std::min<uint32_t>(ice.length, kIceDataSize));
    // Bit 0 of the first byte is flipped before storing, so only a read-back can catch it.
    if (index == f.corruptWriteAtBlock && !bytes.empty()) bytes[0] ^= 0x01;
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint32_t a = ice.address + static_cast<uint32_t>(i);
      if (command == 0x83) {
        // Flash cells only clear bits, as a real flash does without an erase.
        if (a < f.flash.size()) f.flash[a] &= bytes[i];
      } else if (command == 0xA2) {
        // The header grows to cover the highest address written, gaps padded with 0xFF; one
        // 36-byte block at address 0 sizes it to 36.
        if (f.storedHeader.size() < a + 1) f.storedHeader.resize(a + 1, 0xFF);
        f.storedHeader[a] = bytes[i];
      } else {
        // Code is kept sparse by address, so ReadData(0xA4) reports unwritten addresses as 0xFF.
        f.storedCode[a] = bytes[i];
      }
    }
    // Only block writes touch answerPending here; other commands leave it as it was.
    f.answerPending = index != f.loseStatusAtBlock;
  }
  return 1;
}

int Read() {
  FakeAdapter& f = F();
  if (!Open()) return 0;
  // One-byte reads count as status reads before the pending check, so a lost status answer is
  // still counted.
  if (I().length == 1) ++f.statusReads;
  if (!f.answerPending) return 0;
  f.answerPending = false;
  if (I().length == 1) I().data[0] = 0x41;
  return 1;
}

// The code is recorded and stored as ice.command even when the call then fails, so Write sees the
// last requested command. Only 0x80 and 0xA1 proceed without an open device.
int Set(int command) {
  FakeAdapter& f = F();
  f.sets.push_back(command);
  IceState& ice = I();
  ice.command = static_cast<uint32_t>(command);
  if (!Open() && command != 0x80 && command != 0xA1) return 0;
  switch (command) {
    case 0xA1:
      // Data bytes 2, 0, 1 give the high, middle and low bytes: {0xD0, 0x07, 0x05} yields 0x5D007,
      // the same order ReadId writes.
      f.connectAsType = (uint32_t{ice.data[2]} << 16) | (uint32_t{ice.data[0]} << 8) | ice.data[1];
      if (CreateDevice(kIceVendorId, kIceProductId) != 1) return kIceSetNoAdapter;
      // The device is already open when a non-1 connectResult is returned, so a refused connect
      // can still be followed by a working disconnect.
      if (f.connectResult != 1) return f.connectResult;
      break;
    case 0x81:
      f.tbhid.handle = nullptr;
      return f.disconnectResult;
    case 0xA0:
      std::fill(f.flash.begin(), f.flash.end(), 0xFF);
      f.locked = false;
      break;
    default:
      break;
  }
  ice.data[0] = 0x41;
  return 1;
}

// Both ends widen to 512-byte boundaries: Erase(0x2000, 600) starts at 0x2000, reaches 0x2258 and
// the second loop continues to 0x23FF. A closed device records the request but returns 1 without
// erasing.
int Erase(int address, int count) {
  FakeAdapter& f = F();
  f.erases.push_back({address, count});
  if (!Open()) return 1;
  uint32_t first = static_cast<uint32_t>(address) & ~0x1FFu;
  uint32_t end = static_cast<uint32_t>(address) + static_cast<uint32_t>(count);
  for (uint32_t a = first; a < end && a < f.flash.size(); ++a) f.flash[a] = 0xFF;
  for (uint32_t a = end; a < f.flash.size() && (a & 0x1FF) != 0; ++a) f.flash[a] = 0xFF;
  return 1;
}

int ReadData(int command, unsigned char* buffer, int address, int count) {
  FakeAdapter& f = F();
  f.readDataCommands.push_back(command);
  if (!Open()) return 0;
  for (int i = 0; i < count; ++i) {
    uint32_t a = static_cast<uint32_t>(address + i);
    if (command == 0x82) {
      // A locked chip reads as all 0xFF, and addresses past the flash do too; commands other than
      // 0x82 and 0xA4 leave the buffer untouched.
      buffer[i] = f.locked ? 0xFF : (a < f.flash.size() ? f.flash[a] : 0xFF);
    } else if (command == 0xA4) {
      auto it = f.storedCode.find(a);
      buffer[i] = it == f.storedCode.end() ? 0xFF : it->second;
    }
  }
  return 1;
}

int ReadId() {
  IceState& ice = I();
  // The first two ID bytes are cleared before the open check, so a failed read leaves zero there.
  ice.chipId[0] = 0;
  ice.chipId[1] = 0;
  if (!Open()) return 0;
  uint32_t id = ChipReportsId();
  ice.chipId[0] = static_cast<uint8_t>(id >> 8);
  ice.chipId[1] = static_cast<uint8_t>(id);
  ice.chipId[2] = static_cast<uint8_t>(id >> 16);
  return 1;
}

// The count is recorded and copied into optionCount, truncated to 8 bits, before the open check;
// on success each payload is kept and the latest becomes the chip's options.
int WriteOr(int count) {
  FakeAdapter& f = F();
  IceState& ice = I();
  ice.optionCount = static_cast<uint8_t>(count);
  f.writeOrCounts.push_back(count);
  if (!Open()) return 0;
  f.writeOrPayloads.emplace_back(ice.data, ice.data + count);
  f.options.assign(ice.data, ice.data + count);
  return 1;
}

int CheckFwVer(int) {
  FakeAdapter& f = F();
  if (!Open()) return 0;
  ++f.versionQuestions;
  // Unlike the 0xA8 path, both lost and corrupt answers make this call return 0.
  if (f.loseVersionAnswers > 0) {
    --f.loseVersionAnswers;
    return 0;
  }
  if (f.corruptVersionAnswers > 0) {
    --f.corruptVersionAnswers;
    return 0;
  }
  return f.firmware[0] == f.imageVersion[0] && f.firmware[1] == f.imageVersion[1] ? 1 : 0;
}

int GetIceInfo(void* buffer, int, int length) {
  // Returns 0 on success and 87 for a null or too short buffer; the flows read info[1] from here
  // to decide whether jobs can be stored.
  if (buffer == nullptr || length < 2) return 87;
  auto* b = static_cast<uint8_t*>(buffer);
  b[0] = F().info[0];
  b[1] = F().info[1];
  return 0;
}

// Wraps at 16 bits: 300 bytes of 0xFF add up to 76500, returned as 10964.
uint16_t Sum(const std::vector<uint8_t>& bytes) {
  uint32_t s = 0;
  for (uint8_t b : bytes) s += b;
  return static_cast<uint16_t>(s);
}

// Each call counts in featureSets. Reports are refused unless they use the open handle, the loader
// is present and the length equals featureLength. Before a start, 0x33 begins a transfer whose
// size is bytes 5 to 7, big-endian, and 0x44 returns to the application. After a start, data
// reports fill the image until the size is reached, and then 0x22 ends the transfer.
int HidSetFeature(void* handle, const unsigned char* report, int length) {
  FakeAdapter& f = F();
  ++f.featureSets;
  if (handle == nullptr || handle != f.tbhid.handle || !f.loaderPresent) return 0;
  if (length != f.featureLength) return 0;
  if (!f.loaderStarted) {
    if (report[1] == 0x33) {
      if (f.refuseStart) return 0;
      f.loaderStarted = true;
      f.loaderExpected = (uint32_t{report[5]} << 16) | (uint32_t{report[6]} << 8) | report[7];
      f.loaderImage.clear();
      return 1;
    }
    if (report[1] == 0x44) {
      // Back to the application with the new firmware; the loader leaves.
      f.applicationPresent = true;
      // A lingering loader stays present here; CreateDevice then counts down its departure.
      if (f.loaderLingers == 0) f.loaderPresent = false;
      // The new firmware version is taken from the image's last two bytes, and only when the image
      // holds at least 10 bytes.
      if (f.loaderImage.size() >= 10) {
        f.firmware[0] = f.loaderImage[f.loaderImage.size() - 2];
        f.firmware[1] = f.loaderImage[f.loaderImage.size() - 1];
      }
      return 1;
    }
    return 0;
  }
  if (f.loaderImage.size() < f.loaderExpected) {
    if (f.refuseDataReports > 0) {
      --f.refuseDataReports;
      return 0;
    }
    ++f.dataReports;
    // Each report carries length - 1 bytes after report[0], trimmed to what is still expected:
    // with 100 bytes expected and 65-byte reports, the first takes 64 and the second 36.
    size_t n = std::min<size_t>(static_cast<size_t>(length - 1), f.loaderExpected - f.loaderImage.size());
    f.loaderImage.insert(f.loaderImage.end(), report + 1, report + 1 + n);
    return 1;
  }
  if (report[1] == 0x22) {
    f.loaderStarted = false;
    return 1;
  }
  return 0;
}

int HidGetFeature(void* handle, unsigned char* report, int length) {
  FakeAdapter& f = F();
  if (handle == nullptr || !f.loaderPresent || length < 3) return 0;
  // The sum goes back big-endian in bytes 1 and 2; corruptFirmware adds one so the flow's own sum
  // disagrees.
  uint16_t sum = Sum(f.loaderImage);
  if (f.corruptFirmware) sum = static_cast<uint16_t>(sum + 1);
  report[1] = static_cast<uint8_t>(sum >> 8);
  report[2] = static_cast<uint8_t>(sum);
  return 1;
}

int HidCancelIo(void*) {
  ++F().cancelIoCalls;
  return 1;
}

}  // namespace

FakeDriverScope::FakeDriverScope()
    : ice_(std::make_unique<IceState>()), adapter_(std::make_unique<FakeAdapter>()) {
  // Zeroing before the pointers are handed out gives each scope a clean IceState; assigning gFake
  // replaces any earlier adapter.
  std::memset(ice_.get(), 0, sizeof(IceState));
  adapter_->ice = ice_.get();
  gFake = adapter_.get();
  driver_.iceRead = Read;
  driver_.iceWrite = Write;
  driver_.iceSet = Set;
  driver_.iceErase = Erase;
  driver_.iceReadData = ReadData;
  driver_.iceReadId = ReadId;
  driver_.iceWriteOr = WriteOr;
  driver_.iceCheckFwVer = CheckFwVer;
  driver_.iceCreateDevice = CreateDevice;
  driver_.iceCloseDevice = CloseDevice;
  driver_.iceGetIceInfo = GetIceInfo;
  driver_.hidSetFeature = HidSetFeature;
  driver_.hidGetFeature = HidGetFeature;
  driver_.hidCancelIo = HidCancelIo;
  driver_.ice = ice_.get();
  driver_.tbhid = &adapter_->tbhid;
}

FakeDriverScope::~FakeDriverScope() { gFake = nullptr; }

// Keeps only kProgress events, in the order they arrived.
std::vector<int> RecordingProgress::Percents() const {
  std::vector<int> out;
  for (const ProgressEvent& e : events) {
    if (e.kind == ProgressKind::kProgress) out.push_back(e.percent);
  }
  return out;
}

// Texts of every UI log entry in order, captions left out.
std::vector<std::string> FlowBench::Shown() const {
  std::vector<std::string> out;
  for (const auto& s : ui.Log()) out.push_back(s.text);
  return out;
}

}  // namespace programmer::testing
