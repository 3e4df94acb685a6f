#pragma once
// A fake adapter with a chip behind it, reachable through a Driver of plain function
// pointers. It keeps the chip's flash and option bytes, the adapter's job store and its
// firmware loader, records what the flows sent, and injects faults.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ice/ice_shared.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "programmer/driver.h"
#include "programmer/flow.h"
#include "programmer/progress.h"

namespace programmer::testing {

struct FakeAdapter {
  // Adapter.
  bool applicationPresent = true;  // enumerates under 0x030A
  bool loaderPresent = false;      // enumerates under 0x030B
  int loaderAppearsAfter = 0;      // create attempts for 0x030B before the loader shows
  int loaderLingers = 0;           // enumerations of the loader after its reset
  uint8_t firmware[2] = {0x02, 0x43};
  uint8_t imageVersion[2] = {0x02, 0x43};
  uint8_t info[2] = {1, 1};
  uint8_t featureLength = 65;
  int connectResult = 1;  // what ICE_Set(0xA1) answers
  int disconnectResult = 1;

  // Chip.
  uint32_t chipType = 0x5D007;
  uint32_t lockedId = 0xFA2FF8;
  bool locked = false;
  std::vector<uint8_t> flash = std::vector<uint8_t>(0x10000, 0xFF);
  std::vector<uint8_t> options;

  // Off-line job store.
  std::vector<uint8_t> storedHeader;
  std::map<uint32_t, uint8_t> storedCode;

  // Loader.
  std::vector<uint8_t> loaderImage;
  uint32_t loaderExpected = 0;
  bool loaderStarted = false;
  int refuseDataReports = 0;    // the next data reports refused
  bool refuseStart = false;
  bool corruptFirmware = false;  // the loader sums one byte wrong

  // Faults.
  int loseVersionAnswers = 0;     // the next firmware-version answers never come
  int corruptVersionAnswers = 0;  // the next firmware-version answers carry a wrong minor
  int versionQuestions = 0;       // firmware-version requests (ICE_Check_FW_Ver and 0xA8)
  int loseStatusAtBlock = -1;   // the status read of this write block does not arrive
  int corruptWriteAtBlock = -1; // this block reaches the flash with its first byte flipped
  int unplugAtBlock = -1;       // the adapter vanishes before this block

  // Record.
  std::vector<int> sets;                    // ICE_Set codes
  uint32_t connectAsType = 0;               // composed from data bytes 0-2 at "connect as"
  std::vector<std::pair<int, int>> erases;  // ICE_Erase(address, count)
  std::vector<int> writeOrCounts;
  std::vector<std::vector<uint8_t>> writeOrPayloads;
  struct Block {
    int command;
    uint32_t address;
    uint32_t length;
  };
  std::vector<Block> blocks;  // ICE_Write blocks
  std::vector<int> readDataCommands;
  int statusReads = 0;
  int createCalls = 0;
  int loaderCreateCalls = 0;
  int cancelIoCalls = 0;
  int featureSets = 0;
  int dataReports = 0;

  IceState* ice = nullptr;
  TbhidRecord tbhid{};
  bool answerPending = false;
};

// Installs a fresh fake with its own Ice block; one at a time (the Driver holds plain
// function pointers).
class FakeDriverScope {
 public:
  FakeDriverScope();
  ~FakeDriverScope();
  FakeAdapter& adapter() { return *adapter_; }
  Driver& driver() { return driver_; }
  IceState& ice() { return *ice_; }

 private:
  std::unique_ptr<IceState> ice_;
  std::unique_ptr<FakeAdapter> adapter_;
  Driver driver_;
};

class RecordingProgress : public ProgressObserver {
 public:
  void OnProgress(const ProgressEvent& event) override { events.push_back(event); }
  std::vector<int> Percents() const;
  std::vector<ProgressEvent> events;
};

// The common bench of a flow test: fake adapter, scripted answers, fake clock, progress record.
struct FlowBench {
  FakeDriverScope fake;
  platform::ScriptedUi ui;
  platform::FakeClock clock;
  RecordingProgress progress;
  FlowContext ctx{fake.driver(), ui, clock, progress};
  FakeAdapter& adapter() { return fake.adapter(); }
  // The texts shown, in order.
  std::vector<std::string> Shown() const;
};

}  // namespace programmer::testing
