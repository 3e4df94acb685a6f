#pragma once
// One adapter transaction at a time, for the whole process.
//
// The link has one device, one command block (`Ice`) and one device record (`Tbhid`), shared
// by every thread. Every exported ICE_* call, and every internal operation of the link (Set,
// ReadData, WriteData, ReadId, IsHalted, CreateDevice, CloseDevice, Write, Read, ...), holds
// the link's lock for its whole length, so one request and its answer are never split by
// another thread's, and the device is never closed under a read.
//
// Code inside the library that needs more than one call to stay together (a request it builds
// in `Ice` and the answer it takes from `Ice` afterwards, a stop request while another thread
// polls a running target) opens a Transaction around them:
//
//   {
//     ice::Transaction t;          // blocks until no other thread is inside the link
//     Ice.data[0] = ...;
//     ice::Set(cmd::kHalt);        // takes the same lock again: it is recursive
//     value = Ice.data[0];
//   }                              // released here
//
// The lock is recursive, so a transaction may call any ice:: function or ICE_* export and may
// nest. Layers above the link (src/agdi, src/periph) take no lock of their own around link
// calls; they use this one, so there is no lock order to get wrong. Never wait for another
// thread while holding it (that thread may be waiting for the lock).
#include <mutex>

namespace ice {

std::recursive_mutex& LinkMutex();

class [[nodiscard]] Transaction {
 public:
  Transaction() : lock_(LinkMutex()) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace ice
