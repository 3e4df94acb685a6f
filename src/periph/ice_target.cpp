/*
 * Reaches the chip over the ICE link. Each method holds an ice::Transaction for the length of its
 * one call, including the reads and writes of the shared Ice.xdataSource flag.
 */
#include "periph/ice_target.h"

#include "ice/api.h"
#include "ice/ice_shared.h"
#include "ice/protocol.h"
#include "ice/transaction.h"

namespace periph {

std::optional<uint8_t> IceTarget::ReadSfr(uint8_t address) {
  ice::Transaction t;
  uint8_t value = 0;
  // Any count other than one byte read is a failure, while the write methods report nothing back.
  if (ice::ReadData(ice::cmd::kReadSfr, &value, address, 1) != 1) return std::nullopt;
  return value;
}

void IceTarget::WriteSfr(uint8_t address, uint8_t value) {
  ice::Transaction t;
  ice::WriteData(ice::cmd::kWriteSfr, &value, address, 1);
}

std::optional<uint8_t> IceTarget::ReadIndirect(uint8_t index) {
  ice::Transaction t;
  uint8_t value = 0;
  if (ice::ReadSfrp(index, &value) != 1) return std::nullopt;
  return value;
}

void IceTarget::WriteIndirect(uint8_t index, uint8_t value) {
  ice::Transaction t;
  ice::WriteSfrp(index, value);
}

uint32_t IceTarget::XdataSource() {
  ice::Transaction t;
  return Ice.xdataSource;
}

void IceTarget::SetXdataSource(uint32_t source) {
  ice::Transaction t;
  Ice.xdataSource = source;
}

}  // namespace periph
