/*
 * Turns the workspace into adapter jobs. MakeTargetJob copies the part's properties and the code
 * buffer. MakeOfflineDownload builds the download image first, then describes that same image in
 * an OfflineJob and builds its descriptor from it.
 */
#include "programmer/flow_jobs.h"

#include "programmer/offline_descriptor.h"

namespace programmer {

TargetJob MakeTargetJob(const Workspace& ws) {
  TargetJob job;
  const PartModel& part = ws.part;
  job.partName = part.DisplayName();
  job.deviceType = part.DeviceType();
  job.lockedId = part.LockedId();
  job.flashSize = part.FlashSize();
  // Only the first OptionCount option bytes are taken, so OptionCount must not exceed the size of
  // Options().
  job.options.assign(part.Options().begin(), part.Options().begin() + part.OptionCount());
  job.code = ws.buffer.data;
  job.apLength = ws.buffer.apLength;
  job.ispLength = ws.buffer.ispCodeLength;
  job.ispMemorySize = part.IspMemorySize();
  job.userArea = ws.buffer.areaState == AreaState::kUserArea;
  job.startAddress = ws.buffer.startAddress;
  return job;
}

OfflineDownload MakeOfflineDownload(const Workspace& ws, std::optional<std::string>* notice) {
  OfflineDownload d;
  DownloadImage image = BuildDownloadImage(ws);
  d.image = std::move(image.image);
  d.startAddress = image.startAddress;
  d.codeLength = static_cast<uint32_t>(ws.buffer.data.size());
  // Progress counts the AP and ISP lengths, while codeLength is the whole buffer size.
  d.progressTotal = ws.buffer.apLength + ws.buffer.ispCodeLength;
  d.flashSize = ws.part.FlashSize();
  OfflineJob job;
  job.deviceType = ws.part.DeviceType();
  job.startAddress = d.startAddress;
  // The image was moved into d first, so the descriptor describes exactly the bytes being
  // downloaded, at the same start address.
  job.image = d.image;
  job.serial = ws.serial;
  job.options = std::span<const uint8_t>(ws.part.Options().data(),
                                         static_cast<size_t>(ws.part.OptionCount()));
  OfflineDescriptor descriptor = BuildOfflineDescriptor(job);
  d.descriptor = std::move(descriptor.bytes);
  // Written only when a pointer is given, and it may overwrite an earlier notice with nothing.
  if (notice != nullptr) *notice = descriptor.notice;
  return d;
}

}  // namespace programmer
