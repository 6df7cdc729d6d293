#pragma once
// Sizes and field offsets of the driver request buffers. Every field is a
// little-endian 32-bit word unless its name says otherwise; fields are written
// and read with platform/byte_order.h at these offsets.

#include <cstddef>
#include <cstdint>

namespace lumoxa {

// The local bus's ID (bits 6-15 of a node address); its nodes' addresses are
// kLocalBusNodeBase + node number.
constexpr uint16_t kLocalBus = 0x3FF;
constexpr uint32_t kLocalBusNodeBase = uint32_t{kLocalBus} << 6;

// BUSREQ_ASYNC_READ / BUSREQ_ASYNC_WRITE: 40 header bytes, then the data
// rounded up to whole quadlets. The words at 0 and 4 are constant 1s that the
// driver expects; the destination ID and offset high are 16-bit fields.
constexpr size_t kAsyncHeaderBytes = 40;
constexpr size_t kAsyncOffsetConstA = 0;
constexpr size_t kAsyncOffsetConstB = 4;
constexpr size_t kAsyncOffsetDestinationId = 8;  // 16-bit: node bits 0-5, bus bits 6-15
constexpr size_t kAsyncOffsetOffsetHigh = 12;    // 16-bit: address bits 47-32
constexpr size_t kAsyncOffsetOffsetLow = 16;     // address bits 31-0
constexpr size_t kAsyncOffsetLength = 20;        // the rounded length L4
constexpr size_t kAsyncOffsetData = 36;

// BUSREQ_LOCAL_READ / BUSREQ_LOCAL_WRITE: the host's own memory, no address.
constexpr size_t kLocalHeaderBytes = 16;  // 12 header bytes + 4 spare after the data
constexpr size_t kLocalOffsetLength = 4;
constexpr size_t kLocalOffsetData = 12;

// BUSREQ_NODE_ADDRESS.
constexpr size_t kNodeAddressBytes = 8;
constexpr size_t kNodeAddressOffsetFlag = 0;  // 1 = the host, 0 = the opened device
constexpr size_t kNodeAddressOffsetResult = 4;
constexpr uint32_t kNodeNumberMask = 0x3F;

// BUSREQ_CONFIG_INFO: a 68-byte header with four block sizes, then the blocks
// in the order unit directory, unit-dependent directory, bus information
// block, fourth block. The program reads the sizes and the first two blocks;
// the other header fields are the driver's (the simulated bus fills them).
constexpr size_t kConfigHeaderBytes = 68;
constexpr size_t kConfigOffsetHeaderBytes = 0;
constexpr size_t kConfigOffsetTotalBytes = 4;  // header + the four blocks
constexpr size_t kConfigOffsetNodeAddress = 8;
constexpr size_t kConfigOffsetEuiHigh = 12;
constexpr size_t kConfigOffsetEuiLow = 16;
constexpr size_t kConfigOffsetUnitDirectory = 20;  // where the block starts
constexpr size_t kConfigOffsetUnitDirectoryBytes = 24;
constexpr size_t kConfigOffsetGeneration = 28;  // bus resets so far
constexpr size_t kConfigOffsetUnitDependent = 36;
constexpr size_t kConfigOffsetUnitDependentBytes = 40;
constexpr size_t kConfigOffsetBusInfo = 52;
constexpr size_t kConfigOffsetBusInfoBytes = 56;
constexpr size_t kConfigOffsetFourthBlockBytes = 60;
constexpr size_t kConfigOffsetFourthBlock = 64;
constexpr size_t kConfigOffsetBlocks = 68;

// BUSREQ_ALLOC_BANDWIDTH.
constexpr size_t kBandwidthBytes = 20;
constexpr size_t kBandwidthOffsetBytesPerPacket = 0;
constexpr size_t kBandwidthOffsetSpeed = 4;  // 1, 2, 4 = S100, S200, S400
constexpr size_t kBandwidthOffsetHandle = 8;

// BUSREQ_ALLOC_CHANNEL.
constexpr size_t kChannelBytes = 16;
constexpr size_t kChannelOffsetChannel = 0;

// BUSREQ_ALLOC_RESOURCES.
constexpr size_t kResourcesBytes = 32;
constexpr size_t kResourcesOffsetSpeed = 0;
constexpr size_t kResourcesOffsetFlags = 4;
constexpr size_t kResourcesOffsetChannel = 8;
constexpr size_t kResourcesOffsetBytesPerPacket = 12;
constexpr size_t kResourcesOffsetDescriptorCount = 16;
constexpr size_t kResourcesOffsetDescriptorBytes = 20;
constexpr size_t kResourcesOffsetHeaderCount = 24;  // 1 together with flag 8
constexpr size_t kResourcesOffsetHandle = 28;
constexpr uint32_t kResourceFlagReceive = 0x01;
constexpr uint32_t kResourceFlagCircular = 0x04;
constexpr uint32_t kResourceFlagHeader = 0x08;
constexpr uint32_t kResourceFlagPacketMode = 0x40;
constexpr uint32_t kHostCapHeader = 0x10;      // host allows resource flag 8
constexpr uint32_t kHostCapPacketMode = 0x01;  // host allows resource flag 0x40

// Descriptor buffer of BUSREQ_ATTACH_BUFFERS: a 32-byte header, then per
// descriptor a 32-byte header, the data and 4 spare bytes.
constexpr size_t kDescriptorBufferHeaderBytes = 32;
constexpr size_t kDescriptorBufferOffsetResource = 0;
constexpr size_t kDescriptorBufferOffsetCount = 4;
constexpr size_t kDescriptorBufferOffsetTotalBytes = 8;
constexpr size_t kDescriptorHeaderBytes = 32;
constexpr size_t kDescriptorSpareBytes = 4;
constexpr size_t kDescriptorOffsetFlags = 0;
constexpr size_t kDescriptorOffsetDataBytes = 4;
constexpr size_t kDescriptorOffsetBytesPerPacket = 8;
constexpr size_t kDescriptorOffsetSyValue = 12;
constexpr size_t kDescriptorOffsetConstOne = 24;
constexpr size_t kDescriptorOffsetData = 32;
constexpr uint32_t kDescriptorFlagSync = 9;  // frame starts at the packet whose sy equals +12
constexpr uint32_t kDescriptorFlagContinuous = 0x80000000u;

// BUSREQ_DETACH_BUFFERS, BUSREQ_LISTEN and BUSREQ_STOP name the resource at 0.
constexpr size_t kIsoRequestOffsetResource = 0;
constexpr size_t kDetachBytes = 12;
constexpr size_t kDetachOffsetResource = kIsoRequestOffsetResource;
constexpr size_t kDetachOffsetCount = 4;

// BUSREQ_FREE_BANDWIDTH, BUSREQ_FREE_CHANNEL, BUSREQ_FREE_RESOURCES: one word.
constexpr size_t kFreeBytes = 4;
constexpr size_t kFreeOffsetHandle = 0;

// BUSREQ_LISTEN and BUSREQ_STOP.
constexpr size_t kListenBytes = 12;
constexpr size_t kListenOffsetResource = kIsoRequestOffsetResource;
constexpr size_t kStopBytes = 8;
constexpr size_t kStopOffsetResource = kIsoRequestOffsetResource;

// BUSREQ_HOST_INFO.
constexpr size_t kHostInfoBytes = 28;
constexpr size_t kHostInfoOffsetLevel = 4;  // 2: the capability level
constexpr size_t kHostInfoOffsetSize = 8;
constexpr size_t kHostInfoOffsetCaps = 12;
constexpr uint32_t kHostInfoLevelCaps = 2;

// BUSREQ_READ_FRAME: 12 header bytes, the frame, 4 spare bytes.
constexpr size_t kReadFrameHeaderBytes = 16;
constexpr size_t kReadFrameOffsetResource = 0;
constexpr size_t kReadFrameOffsetStatus = 4;  // signed; negative = no frame
constexpr size_t kReadFrameOffsetFrameBytes = 8;
constexpr size_t kReadFrameOffsetData = 12;
constexpr uint32_t kReadFrameStatusCut = 1;                // the frame was larger than the buffer
constexpr uint32_t kReadFrameStatusNoFrame = 0xFFFFFFFFu;  // -1

}  // namespace lumoxa
