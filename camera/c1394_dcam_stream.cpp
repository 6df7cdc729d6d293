// C1394Dcam: the stream. The capture start programs ISO_CHANNEL and starts a
// transfer thread with its frame ring; transmission is ISO_EN; the frames are
// reached through the ring; every stop goes through DcamStreams.

#include <algorithm>

#include "camera/c1394_dcam.h"
#include "camera/video_mode_table.h"
#include "platform/system_info.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"
#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"

namespace lumoxa {

using iidc::High16;
using iidc::IsoChannelValue;
using iidc::kF7BytePerPacket;
using iidc::kF7PacketPerFrameInq;
using iidc::kIsoChannel;
using iidc::kIsoEn;
using iidc::kIsoEnOn;
namespace {

int32_t FrameBufferCount(uint64_t frameBytes, int32_t percent, int32_t divisor) {
  if (divisor <= 0 || percent < 1 || percent > 99 || frameBytes == 0) {
    return 0;
  }
  // One percent is taken in single precision (0.0099999998): the stored ring
  // sizes were worked out with it, and the same memory must give the same count.
  const double fraction = static_cast<double>(percent) * static_cast<double>(0.01f);
  auto budget = static_cast<uint64_t>(static_cast<double>(AvailablePhysicalMemory()) * fraction);
  budget = std::min(budget, C1394Dcam::kFrameBufferMemoryLimit);
  return static_cast<int32_t>(budget / static_cast<uint64_t>(divisor) / frameBytes);
}

}  // namespace

int32_t C1394Dcam::ModeFrameBufferCount(int32_t videoMode, int32_t percent, int32_t divisor) {
  if (divisor <= 0 || percent < 1 || percent > 99) {
    return 0;
  }
  return FrameBufferCount(static_cast<uint64_t>(ModeBytesPerFrame(videoMode)), percent, divisor);
}

int32_t C1394Dcam::GetFrameBufferCount(uint32_t camera, int32_t percent, int32_t divisor) {
  if (divisor <= 0 || percent < 1 || percent > 99) {
    return 0;
  }
  return FrameBufferCount(GetBytesPerFrame(camera), percent, divisor);
}

int C1394Dcam::SetIsoChannelSpeed(uint32_t camera, uint32_t speedCode, uint32_t channel) {
  if (SelectCamera(camera) == 0) {
    return 0;
  }
  return WriteRegister(camera, kIsoChannel, IsoChannelValue(channel, speedCode));
}

int C1394Dcam::StartCapture(uint32_t camera, uint32_t speedCode, StreamFlags flags,
                            int32_t bufferCount) {
  if (speedCode > 2 || bufferCount < 2) {
    return 0;
  }
  if (camera >= m_cameraCount || CurrentMode(camera) == -1 || CurrentRate(camera) == -1) {
    return 0;
  }
  const int32_t device = CameraDeviceIndex(camera);
  const int32_t mode = CurrentMode(camera);
  if (device < 0) {
    return 0;
  }
  if (SetIsoChannelSpeed(camera, speedCode, static_cast<uint32_t>(device)) == 0) {
    return 0;
  }
  const uint32_t packetBytes = GetBytesPerPacket(camera);
  const uint32_t frameBytes = GetBytesPerFrame(camera);
  if (packetBytes == 0 || frameBytes == 0) {
    return 0;
  }
  // Sizes the driver and the ring are given must fit the bus and each other.
  if (packetBytes > IsochBandwidth::kLargestPayload || frameBytes > kMaxFrameBytes) {
    return 0;
  }
  // Frame buffers of a fixed mode are sized from the mode table: a camera
  // that reports another mode than the one programmed must not get a ring
  // whose slots are larger than those buffers.
  if (VideoModeTable::IsFixedMode(mode) &&
      frameBytes != static_cast<uint32_t>(ModeBytesPerFrame(mode))) {
    return 0;
  }
  if (packetBytes >= frameBytes) {
    flags.packetMode = true;
  }
  uint64_t transferBytes = frameBytes;
  if (VideoModeTable::IsFormat7Mode(mode)) {
    const int32_t m = mode - kFormat7First;
    uint32_t inUse = 0;
    if (ReadFormat7Register(camera, m, kF7BytePerPacket, &inUse, 0) == 0) {
      return 0;
    }
    uint32_t packets = 0;
    if (High16(inUse) != 0 &&
        ReadFormat7Register(camera, m, kF7PacketPerFrameInq, &packets, 0) != 0) {
      transferBytes = static_cast<uint64_t>(High16(inUse)) * packets;
    }
    // Each read delivers transferBytes, and the ring keeps frameBytes of
    // them: a transfer shorter than the frame would leave the ring copying
    // beyond what arrived.
    if (transferBytes < frameBytes || transferBytes > kMaxFrameBytes) {
      return 0;
    }
    // Whoever converts a slot reads the image's pixels from it.
    if (!VideoModeTable::FrameHoldsImage(GetColorCode(camera), GetImageWidth(camera),
                                         GetImageHeight(camera), frameBytes)) {
      return 0;
    }
  }
  // Every register access above selected this camera's device, which the
  // transfer thread now opens.
  if (StartReceive(device, speedCode, flags, static_cast<int32_t>(packetBytes),
                   static_cast<int32_t>(transferBytes)) == 0) {
    return 0;
  }
  return StartFrameRing(device, static_cast<int32_t>(frameBytes), bufferCount, 1);
}

int C1394Dcam::EndCapture(uint32_t camera) {
  StopTransmission(camera);
  const int32_t device = CameraDeviceIndex(camera);
  if (StopReceive(device, 1) == 0) {
    return 0;
  }
  EndIsochTransfer(device);
  return 1;
}

int32_t C1394Dcam::WaitFrame(uint32_t camera, uint32_t timeoutMs) {
  return WaitForFrame(CameraDeviceIndex(camera), timeoutMs);
}

void C1394Dcam::WakeFrameWaiter(uint32_t camera) {
  DcamStreams::WakeFrameWaiter(ThreadList(), CameraDeviceIndex(camera));
}

int32_t C1394Dcam::ReadFrame(uint32_t camera, uint8_t* destination, int32_t frameIndex) {
  return CopyFrame(CameraDeviceIndex(camera), destination, frameIndex);
}

int32_t C1394Dcam::ReadFrameInPlace(uint32_t camera, int32_t frameIndex,
                                    const std::function<void(const uint8_t*, size_t)>& read) {
  return DcamStreams::ReadFrameInPlace(ThreadList(), CameraDeviceIndex(camera), frameIndex, read);
}

int C1394Dcam::ReadStreamStatistics(uint32_t camera, StreamStatistics* out) const {
  if (out == nullptr || camera >= m_cameraCount) {
    return 0;
  }
  const std::shared_ptr<CIsochTransferThread> listed =
      ThreadList().FindShared(CameraDeviceIndex(camera));
  const auto* thread = dynamic_cast<const CDcamTransferThread*>(listed.get());
  if (thread == nullptr) {
    return 0;
  }
  const FrameRing& ring = thread->Ring();
  const TransferCounters counters = thread->Counters();
  StreamStatistics statistics;
  statistics.slotCount = ring.SlotCount();
  statistics.slotSize = static_cast<uint32_t>(std::max(ring.FrameBytes(), 0));
  const FrameRing::NewestFrame newest = ring.Newest();
  statistics.newestSlot = newest.slot;
  statistics.framesReceived = newest.received;
  statistics.framesCompleted = counters.framesCompleted;
  statistics.framesDroppedNoRead = counters.framesDroppedNoRead;
  statistics.failedReads = counters.failedReads;
  statistics.firstFrameUs = counters.firstFrameUs;
  statistics.lastFrameUs = counters.lastFrameUs;
  statistics.receptionFailure = static_cast<int32_t>(counters.receptionFailure);
  statistics.failedRequestResult = counters.failedRequestResult;
  *out = statistics;
  return 1;
}

int C1394Dcam::StartReceive(int32_t channel, uint32_t speedCode, StreamFlags flags,
                            int32_t bytesPerPacket, int32_t frameBytes) {
  if (speedCode > iidc::kSpeedS400) {
    return 0;
  }
  SetPacketModeFlag(flags.packetMode ? 1 : 0);
  IsochTransferParams params;
  params.channel = channel;
  params.speedFlag = static_cast<int32_t>(IsochBandwidth::SpeedFlag(speedCode));
  params.syncMode = flags.syncMode;
  params.bytesPerPacket = bytesPerPacket;
  params.frameBytes = frameBytes;
  if (StartIsochTransfer(params) != 1) {
    return 0;
  }
  return DcamStreams::AttachReceiver(ThreadList(), channel, this);
}

int32_t C1394Dcam::StartFrameRing(int32_t channel, int32_t frameBytes, int32_t slotCount,
                                  int32_t signalAll) {
  return DcamStreams::StartFrameRing(ThreadList(), channel, frameBytes, slotCount, signalAll);
}

void C1394Dcam::SetFrameSignalling(int32_t signalAll) {
  DcamStreams::SetFrameSignalling(ThreadList(), signalAll);
}

int32_t C1394Dcam::WaitForFrame(int32_t channel, uint32_t timeoutMs) {
  return DcamStreams::WaitForFrame(ThreadList(), channel, timeoutMs);
}

int32_t C1394Dcam::CopyFrame(int32_t channel, uint8_t* destination, int32_t slot) {
  if (destination == nullptr) {
    return -1;
  }
  return DcamStreams::CopyFrame(ThreadList(), channel, destination, slot);
}

int C1394Dcam::StartTransmission(uint32_t camera) {
  const int32_t device = CameraDeviceIndex(camera);
  if (FindTransferThread(device) != nullptr) {
    DcamStreams::ResetForTransmission(ThreadList(), device);
  }
  return WriteRegister(camera, kIsoEn, kIsoEnOn);
}

int C1394Dcam::StopTransmission(uint32_t camera) { return WriteRegister(camera, kIsoEn, 0); }

int C1394Dcam::StopReceive(int32_t channel, int32_t keepOpen) {
  return DcamStreams::StopReceive(ThreadList(), channel, keepOpen);
}

void C1394Dcam::StopAllStreams() {
  DcamStreams::StopAllStreams(ThreadList(), m_cameraCount > 0 ? 1 : 0);
}

}  // namespace lumoxa
