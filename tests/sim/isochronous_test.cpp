// Isochronous reception through device handles: attach, listen, frame reads,
// stop, detach, cancel, and the faults a frame read can be given.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

constexpr uint32_t kChannel = 3;
constexpr uint32_t kPacketBytes = 64;
constexpr uint32_t kPackets = 8;
// 8 packets of 64 bytes make a 512-byte frame, or 128 quadlets.
constexpr uint32_t kFrameBytes = kPacketBytes * kPackets;
constexpr uint32_t kQuadlets = kFrameBytes / 4;
constexpr uint64_t kPeriodNs = 10'000'000;

// A rendered quadlet carries its frame number in the top 8 bits and its index in the lower 24, so
// the received data itself tells where it came from. The number repeats after 256 frames, which is
// 2.56 s at this period; order comparisons hold only within that span.
uint32_t FrameOf(uint32_t quadlet) { return quadlet >> 24; }
uint32_t IndexOf(uint32_t quadlet) { return quadlet & 0xFFFFFF; }

class IsochronousTest : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    node = PlugCamera(&device);
    ASSERT_EQ(handle.Open(bus->DevicePath(device), true), kErrorSuccess);
  }

  // Makes the plugged camera send frames of the given size on kChannel. frameBytes should be a
  // multiple of packetBytes, because packetsPerFrame is a plain division. The bus is told after
  // the node has its new talk, so whatever it looks up then is the new one.
  void Talk(uint32_t frameBytes = kFrameBytes, uint32_t packetBytes = kPacketBytes) {
    IsoTalk t;
    t.talking = true;
    t.channel = kChannel;
    t.speedCode = 2;
    t.bytesPerPacket = packetBytes;
    t.packetsPerFrame = frameBytes / packetBytes;
    t.frameBytes = frameBytes;
    t.framePeriodNs = kPeriodNs;
    node->SetTalk(t);
    bus->NodeChanged(device);
  }

  // A waited request: pending or not, its final result.
  int32_t Waited(uint32_t code, std::vector<uint8_t>& b) {
    // The request lives only as long as this call, so use it for requests that finish. A
    // successful attach stays pending and needs a PendingRequest that outlives the call, as in
    // StartListening.
    PendingRequest p;
    int32_t rc = p.Issue(handle, code, b);
    if (rc != kErrorIoPending) return rc;
    if (!p.Wait()) return -1;
    return p.record.Result();
  }

  uint32_t AllocResource(uint32_t dataBytes = kFrameBytes) {
    // The last word goes in as zero; the answer puts the resource number there, at offset 28.
    auto b = Words({4, 0x4D, kChannel, kPacketBytes, 1, dataBytes, 1, 0});
    EXPECT_EQ(Waited(BUSREQ_ALLOC_RESOURCES, b), kErrorSuccess);
    return LoadLe32(b.data(), 28);
  }

  // Builds an attach request with one descriptor: 32 bytes of header, 36 of descriptor, then the
  // data area, 580 bytes for a 512-byte frame. The size at offset 8 must equal the real buffer
  // size or the attach is refused.
  static std::vector<uint8_t> Descriptors(uint32_t resource, uint32_t flags,
                                          uint32_t dataBytes = kFrameBytes) {
    std::vector<uint8_t> b(32 + 36 + dataBytes, 0);
    StoreLe32(b.data(), 0, resource);
    StoreLe32(b.data(), 4, 1);
    StoreLe32(b.data(), 8, static_cast<uint32_t>(b.size()));
    StoreLe32(b.data(), 32, flags);
    StoreLe32(b.data(), 36, dataBytes);
    StoreLe32(b.data(), 40, kPacketBytes);
    // Only when flag bits 0 and 3 are both set does the descriptor get the value 1 here:
    // 0x80000009 does, 0x80000000 does not.
    StoreLe32(b.data(), 44, (flags & 9) == 9 ? 1 : 0);
    StoreLe32(b.data(), 56, 1);
    return b;
  }

  // Allocates a resource, attaches buffers (left pending) and listens.
  // A BUSREQ_READ_FRAME buffer for one frame of the resource.
  static std::vector<uint8_t> FrameReadBuffer(uint32_t resource) {
    // The resource is at 0, the status at 4, the frame size at 8 and the data from 12. For 512
    // bytes the data ends at 524 of 528, which leaves one spare word at the end.
    std::vector<uint8_t> buffer(16 + kFrameBytes, 0);
    StoreLe32(buffer.data(), 0, resource);
    StoreLe32(buffer.data(), 8, kFrameBytes);
    return buffer;
  }

  // The order is fixed: a listen on a resource without attached buffers is refused. The attach is
  // left pending in the fixture's members, since it has to go on after this method returns. Flags
  // 0x80000009 give a synced stream and 0x80000000 an unsynced one.
  uint32_t StartListening(uint32_t flags) {
    const uint32_t resource = AllocResource();
    descriptors = Descriptors(resource, flags);
    EXPECT_EQ(attach.Issue(handle, BUSREQ_ATTACH_BUFFERS, descriptors), kErrorIoPending);
    auto listen = Words({resource, 0, 0});
    EXPECT_EQ(Waited(BUSREQ_LISTEN, listen), kErrorSuccess);
    return resource;
  }

  // The outcome of one read together with its whole buffer, so a test can also look at the bytes
  // beyond the frame.
  struct Frame {
    int32_t result = -1;
    uint32_t bytes = 0;
    std::vector<uint8_t> buffer;
    uint32_t Status() const { return LoadLe32(buffer.data(), 4); }
    uint32_t Quadlet(uint32_t i) const { return LoadLe32(buffer.data(), 12 + 4 * i); }
  };

  // Issues one read and waits for it. fill is the value the buffer holds beforehand, so a test can
  // recognise bytes that were not written. On a timeout the result stays -1 and the test is marked
  // as failed.
  Frame ReadFrame(uint32_t resource, uint32_t frameBytes = kFrameBytes, uint8_t fill = 0) {
    Frame f;
    f.buffer.assign(16 + frameBytes, fill);
    StoreLe32(f.buffer.data(), 0, resource);
    // The status word is cleared even when fill is not zero, so a status seen later is not left
    // over from the fill.
    StoreLe32(f.buffer.data(), 4, 0);
    StoreLe32(f.buffer.data(), 8, frameBytes);
    PendingRequest p;
    int32_t rc = p.Issue(handle, BUSREQ_READ_FRAME, f.buffer);
    // A read may also finish at once; then rc already is the result and there is nothing to wait
    // for.
    if (rc == kErrorIoPending) {
      if (!p.Wait()) {
        ADD_FAILURE() << "frame read did not complete";
        return f;
      }
      rc = p.record.Result();
    }
    f.result = rc;
    f.bytes = p.record.BytesTransferred();
    return f;
  }

  int device = -1;
  std::shared_ptr<PlainNode> node;
  DeviceHandle handle;
  // This is the memory of the pending attach. It is a member because the request keeps using it
  // long after StartListening has returned.
  std::vector<uint8_t> descriptors;
  PendingRequest attach;
};

TEST_F(IsochronousTest, SyncedStreamDeliversWholeRenderedFramesInOrder) {
  Talk();
  const uint32_t resource = StartListening(0x80000009);
  int64_t last = -1;
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    Frame f = ReadFrame(resource);
    ASSERT_EQ(f.result, kErrorSuccess);
    EXPECT_EQ(f.bytes, kFrameBytes);
    EXPECT_EQ(f.Status(), 0u);
    const uint32_t frame = FrameOf(f.Quadlet(0));
    // Frame numbers must rise but may skip, because a frame that completes between two reads is
    // dropped.
    EXPECT_GT(static_cast<int64_t>(frame), last);
    last = frame;
    // Each quadlet must carry the same frame number as the first, which shows that the delivery
    // holds one frame and not parts of two.
    for (uint32_t i = 0; i < kQuadlets; ++i) ASSERT_EQ(f.Quadlet(i), frame << 24 | i) << i;
    EXPECT_EQ(LoadLe32(f.buffer.data(), 12 + kFrameBytes), 0u);  // the spare word stays
  }
  EXPECT_FALSE(attach.Wait(0));  // attached buffers stay pending for the whole stream
  EXPECT_EQ(bus->FramesDelivered(), 5u);
}

TEST_F(IsochronousTest, UnsyncedListenMidFrameDeliversTheTailThenTheNextHead) {
  Talk();
  // Half way into a frame, so listening begins inside one.
  std::this_thread::sleep_for(std::chrono::nanoseconds(kPeriodNs * 3 / 2));
  const uint32_t resource = StartListening(0x80000000);
  // UINT32_MAX stands for an offset not yet known; the first delivery sets it and the later ones
  // must match.
  uint32_t offset = UINT32_MAX;
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    Frame f = ReadFrame(resource);
    ASSERT_EQ(f.result, kErrorSuccess);
    ASSERT_EQ(f.bytes, kFrameBytes);
    const uint32_t first = f.Quadlet(0);
    const uint32_t start = IndexOf(first);  // where in the frame the delivery begins
    if (offset == UINT32_MAX) offset = start;
    EXPECT_EQ(start, offset);  // every delivery begins at the same packet boundary
    EXPECT_EQ(start * 4 % kPacketBytes, 0u);
    const uint32_t tail = kQuadlets - start;
    for (uint32_t i = 0; i < kQuadlets; ++i) {
      // With start 48, for example, the tail is 80 quadlets: quadlets 0 to 79 are 48 to 127 of one
      // frame, and 80 to 127 are 0 to 47 of the following one.
      const uint32_t expected = i < tail ? (FrameOf(first) << 24 | (start + i))
                                         : ((FrameOf(first) + 1) << 24 | (i - tail));
      ASSERT_EQ(f.Quadlet(i), expected) << i;
    }
  }
}

TEST_F(IsochronousTest, FramesCompletingWithoutAPendingReadAreDroppedAndCounted) {
  Talk();
  const uint32_t resource = StartListening(0x80000009);
  // Nobody reads meanwhile, so frames are lost as they complete. The loop gives up after about 5 s
  // instead of waiting forever.
  for (int i = 0; i < 500 && bus->FramesDropped() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(bus->FramesDropped(), 3u);
  // Counted for the resource as well (read first: the engine keeps dropping).
  const int64_t ofResource = bus->ResourceFramesDropped(resource);
  EXPECT_GE(ofResource, 3);
  EXPECT_LE(static_cast<uint64_t>(ofResource), bus->FramesDropped());
  EXPECT_EQ(bus->ResourceFramesDropped(resource + 1), -1) << "a resource nobody holds";
  Frame f = ReadFrame(resource);
  ASSERT_EQ(f.result, kErrorSuccess);
  EXPECT_GE(FrameOf(f.Quadlet(0)), 3u);  // the dropped ones are gone, not queued
}

TEST_F(IsochronousTest, AFrameLargerThanTheReadBufferIsCutAndMarked) {
  Talk();
  const uint32_t resource = StartListening(0x80000009);
  // Only 256 of the 512 bytes fit. The read still succeeds, but status 1 marks the cut; quadlet 63
  // is the last one inside, and byte 268 is the first that must keep its fill.
  Frame f = ReadFrame(resource, 256, 0xEE);
  ASSERT_EQ(f.result, kErrorSuccess);
  EXPECT_EQ(f.bytes, 256u);
  EXPECT_EQ(f.Status(), 1u);
  EXPECT_EQ(IndexOf(f.Quadlet(63)), 63u);
  EXPECT_EQ(f.buffer[12 + 256], 0xEE);  // nothing written past the frame bytes
  EXPECT_EQ(f.buffer.back(), 0xEE);
}

TEST_F(IsochronousTest, TransferBytesBeyondTheImageAreDeliveredAsSent) {
  // The talker sends 9 packets, 576 bytes, while the resource was allocated for 512. A read with
  // room for all 576 gets them with status 0, so the size of the allocation does not cut the
  // transfer.
  Talk(kFrameBytes + kPacketBytes);  // one packet of padding
  const uint32_t resource = StartListening(0x80000009);
  Frame f = ReadFrame(resource, kFrameBytes + kPacketBytes);
  ASSERT_EQ(f.result, kErrorSuccess);
  EXPECT_EQ(f.bytes, kFrameBytes + kPacketBytes);
  EXPECT_EQ(f.Status(), 0u);
}

TEST_F(IsochronousTest, AReprogrammedTalkRestartsFrameNumbersWithTheNewSize) {
  Talk();
  const uint32_t resource = StartListening(0x80000009);
  uint32_t before = 0;
  // Reading on until frame 5 or later leaves room below, so that a restarted count can be told
  // from one that simply went on.
  while (before < 5) {
    Frame f = ReadFrame(resource);
    ASSERT_EQ(f.result, kErrorSuccess);
    before = FrameOf(f.Quadlet(0));
  }
  // The new talk is 256 bytes in 4 packets. The next read must already have that size and a lower
  // frame number, with no new attach or listen.
  Talk(256);
  Frame f = ReadFrame(resource);
  ASSERT_EQ(f.result, kErrorSuccess);
  EXPECT_EQ(f.bytes, 256u);
  EXPECT_LT(FrameOf(f.Quadlet(0)), before);
}

TEST_F(IsochronousTest, CancelCompletesTheHandlesPendingRequestsWith995) {
  const uint32_t resource = StartListening(0x80000009);  // nobody talks: the read waits
  std::vector<uint8_t> buffer = FrameReadBuffer(resource);
  PendingRequest read;
  ASSERT_EQ(read.Issue(handle, BUSREQ_READ_FRAME, buffer), kErrorIoPending);
  // 30 ms is three frame periods, long enough for a frame to arrive if one were being sent.
  EXPECT_FALSE(read.Wait(30));
  // The cancel reaches both requests of this handle. With the attach gone the resource neither
  // holds buffers nor listens.
  handle.CancelIo();
  ASSERT_TRUE(read.Wait());
  ASSERT_TRUE(attach.Wait());
  EXPECT_EQ(read.record.Result(), kErrorOperationAborted);
  EXPECT_EQ(attach.record.Result(), kErrorOperationAborted);
  const BusHoldings held = bus->Holdings();
  EXPECT_EQ(held.attachedResources, 0u);
  EXPECT_EQ(held.listeningResources, 0u);
  EXPECT_EQ(held.resources, 1u);  // the resource itself stays until freed
  EXPECT_EQ(bus->PendingRequestCount(), 0u);
}

TEST_F(IsochronousTest, StopEndsTheAttachAndLeavesTheReadForTheCancel) {
  const uint32_t resource = StartListening(0x80000009);
  std::vector<uint8_t> buffer = FrameReadBuffer(resource);
  PendingRequest read;
  ASSERT_EQ(read.Issue(handle, BUSREQ_READ_FRAME, buffer), kErrorIoPending);
  // A stop completes the attach with success, not as aborted, but does not touch the read, which
  // stays pending until the handle cancels it. The resource can then be freed without a separate
  // detach.
  auto stop = Words({resource, 0});
  ASSERT_EQ(Waited(BUSREQ_STOP, stop), kErrorSuccess);
  ASSERT_TRUE(attach.Wait());
  EXPECT_EQ(attach.record.Result(), kErrorSuccess);
  EXPECT_FALSE(read.Wait(20));
  handle.CancelIo();
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(read.record.Result(), kErrorOperationAborted);
  auto freeRes = Words({resource});
  EXPECT_EQ(Waited(BUSREQ_FREE_RESOURCES, freeRes), kErrorSuccess);
  EXPECT_TRUE(bus->Holdings().Empty());
}

TEST_F(IsochronousTest, DetachEndsTheAttachAndTheResourcesReads) {
  const uint32_t resource = StartListening(0x80000009);
  std::vector<uint8_t> buffer = FrameReadBuffer(resource);
  PendingRequest read;
  ASSERT_EQ(read.Issue(handle, BUSREQ_READ_FRAME, buffer), kErrorIoPending);
  // Unlike a stop, a detach also ends the reads waiting on the resource, as aborted, while the
  // attach itself completes with success.
  auto detach = Words({resource, 1, 0});
  ASSERT_EQ(Waited(BUSREQ_DETACH_BUFFERS, detach), kErrorSuccess);
  ASSERT_TRUE(attach.Wait());
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(attach.record.Result(), kErrorSuccess);
  EXPECT_EQ(read.record.Result(), kErrorOperationAborted);
  EXPECT_EQ(Waited(BUSREQ_DETACH_BUFFERS, detach), kErrorInvalidParameter);  // nothing attached now
}

TEST_F(IsochronousTest, ClosingTheHandleEndsItsRequestsAndFreesItsResource) {
  StartListening(0x80000009);
  // Closing acts as a cancel for the pending attach and gives back the resource that was never
  // freed; the bus counts it under releasedAtClose.
  handle.Close();
  ASSERT_TRUE(attach.Wait());
  EXPECT_EQ(attach.record.Result(), kErrorOperationAborted);
  EXPECT_EQ(bus->Holdings().resources, 0u);
  EXPECT_EQ(bus->Holdings().releasedAtClose, 1u);
  EXPECT_EQ(bus->OpenHandleCount(), 0u);
}

TEST_F(IsochronousTest, UnplugEndsAPendingFrameRead) {
  const uint32_t resource = StartListening(0x80000009);
  std::vector<uint8_t> buffer = FrameReadBuffer(resource);
  PendingRequest read;
  ASSERT_EQ(read.Issue(handle, BUSREQ_READ_FRAME, buffer), kErrorIoPending);
  // The read ends with the error for a missing device, which distinguishes an unplug from a
  // cancel.
  ASSERT_TRUE(bus->Unplug(device));
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(read.record.Result(), kErrorDeviceNotConnected);
}

TEST_F(IsochronousTest, InjectedFrameFaultsCompleteTheNextReadBadly) {
  Talk();
  const uint32_t resource = StartListening(0x80000009);
  struct Case {
    const char* what;
    FrameFault kind;
    int32_t result;
    uint32_t status;
    uint64_t bytes;  // UINT64_MAX: more than the frame bytes asked for
  };
  // Apart from the last row, the request itself succeeds and only the status or byte count is
  // wrong, so a caller has to check more than the result.
  const Case cases[] = {
      {"negative status", FrameFault::kNegativeStatus, kErrorSuccess, 0xFFFFFFFF, kFrameBytes},
      {"zero bytes", FrameFault::kZeroBytes, kErrorSuccess, 0, 0},
      {"short", FrameFault::kShort, kErrorSuccess, 0, kFrameBytes / 2},
      {"oversized", FrameFault::kOversized, kErrorSuccess, 0, UINT64_MAX},
      {"error", FrameFault::kError, kErrorGenFailure, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count of 1 limits the fault to a single read; the second read in each round must
    // therefore be normal, which shows that the stream goes on.
    bus->FailNextFrameReads(c.kind, 1, kErrorGenFailure);
    Frame f = ReadFrame(resource, kFrameBytes, 0xEE);
    EXPECT_EQ(f.result, c.result);
    // On a failed request the status word is not checked, since only a successful one has to fill
    // it in.
    if (c.result == kErrorSuccess) {
      EXPECT_EQ(f.Status(), c.status);
    }
    if (c.bytes == UINT64_MAX)
      EXPECT_GT(f.bytes, kFrameBytes);
    else
      EXPECT_EQ(f.bytes, c.bytes);
    // The last byte lies in the spare word. An oversized count is only reported; no data may
    // actually be written there.
    EXPECT_EQ(f.buffer.back(), 0xEE);  // never written beyond the frame
    Frame next = ReadFrame(resource);
    EXPECT_EQ(next.result, kErrorSuccess);
    EXPECT_EQ(next.bytes, kFrameBytes);
  }
}

TEST_F(IsochronousTest, AttachAndFrameReadBuffersAreCheckedAgainstTheirSize) {
  const uint32_t resource = AllocResource();
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
  };
  std::vector<Case> cases;
  auto wrongTotal = Descriptors(resource, 9);
  StoreLe32(wrongTotal.data(), 8, static_cast<uint32_t>(wrongTotal.size() + 4));
  cases.push_back({"total size not the buffer size", wrongTotal});
  auto bigData = Descriptors(resource, 9);
  // One byte more than the data area behind the descriptor holds, the smallest excess there is.
  StoreLe32(bigData.data(), 36, kFrameBytes + 1);
  cases.push_back({"descriptor data beyond the buffer", bigData});
  auto hugeData = Descriptors(resource, 9);
  // In 32 bits, 0xFFFFFFF0 plus the 68 bytes before the data wraps to 52, which would look as if
  // it fitted the 580-byte buffer.
  StoreLe32(hugeData.data(), 36, 0xFFFFFFF0);
  cases.push_back({"descriptor data that wraps", hugeData});
  auto twoDescriptors = Descriptors(resource, 9);
  StoreLe32(twoDescriptors.data(), 4, 2);
  cases.push_back({"more descriptors than the buffer holds", twoDescriptors});
  auto none = Descriptors(resource, 9);
  StoreLe32(none.data(), 4, 0);
  cases.push_back({"no descriptor", none});
  cases.push_back({"unknown resource", Descriptors(resource + 1000, 9)});
  // 20 bytes do not even cover the 32-byte header, so the size has to be checked before the later
  // header fields are read.
  cases.push_back({"header only", std::vector<uint8_t>(20, 0)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingRequest p;
    // Refusal comes straight from Issue, so a malformed buffer never becomes a pending request.
    EXPECT_EQ(p.Issue(handle, BUSREQ_ATTACH_BUFFERS, c.buffer), kErrorInvalidParameter);
  }
  auto listen = Words({resource, 0, 0});
  EXPECT_EQ(Waited(BUSREQ_LISTEN, listen), kErrorInvalidParameter);  // nothing attached

  // The data would run from 12 to 532 in a buffer of 528 bytes.
  auto frameTooBig = Words({resource, 0, kFrameBytes + 8}, 16 + kFrameBytes);
  EXPECT_EQ(Waited(BUSREQ_READ_FRAME, frameTooBig), kErrorInvalidParameter);
  auto frameZero = Words({resource, 0, 0}, 16 + kFrameBytes);
  EXPECT_EQ(Waited(BUSREQ_READ_FRAME, frameZero), kErrorInvalidParameter);
  auto frameUnknown = Words({resource + 1000, 0, kFrameBytes}, 16 + kFrameBytes);
  EXPECT_EQ(Waited(BUSREQ_READ_FRAME, frameUnknown), kErrorInvalidParameter);

  // A correct attach still works after all the refused ones, so they left nothing attached to the
  // resource.
  descriptors = Descriptors(resource, 9);
  ASSERT_EQ(attach.Issue(handle, BUSREQ_ATTACH_BUFFERS, descriptors), kErrorIoPending);
  auto second = Descriptors(resource, 9);
  PendingRequest p;
  EXPECT_EQ(p.Issue(handle, BUSREQ_ATTACH_BUFFERS, second),
            kErrorInvalidParameter);  // attached once
}

// A talker whose frames take as long to render as the test wants, so a
// request can be made to meet a delivery in progress.
class HeldNode : public PlainNode {
 public:
  // Reports that rendering has begun, then blocks the caller until Release or until kWaitMs has
  // passed, so a test that fails early cannot hang the engine for good. The lock is dropped before
  // the real rendering. Later frames pass without a pause, because m_released stays true.
  void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_rendering = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_released; });
    }
    PlainNode::RenderFrame(frame, out, length);
  }
  // Returns false if no frame was begun within kWaitMs. The flag is never cleared, so a frame that
  // began before this call is noticed too.
  bool WaitRendering() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                              [this] { return m_rendering; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Both flags are read and written under m_mutex and are never reset, so a node can hold only its
  // first frame.
  bool m_rendering = false;
  bool m_released = false;
};

// A talker held inside its next frame, a resource listening to it and a
// frame read waiting for that frame.
struct HeldFrame {
  std::shared_ptr<HeldNode> node = std::make_shared<HeldNode>();
  uint32_t resource = 0;
  // The bus works on this memory while the read is pending, so the struct is passed by reference
  // and must outlive the request. Being declared before read, the buffer is also destroyed after
  // it.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(16 + kFrameBytes, 0);
  PendingRequest read;
};

class FrameUnderWayTest : public IsochronousTest {
 protected:
  // Plugs a second node as the talker; the fixture's own camera stays silent, and the resource and
  // the read belong to its device. Unplugging that device therefore does not remove the talker. A
  // failed ASSERT leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void StartHeldFrame(HeldFrame& frame) {
    IsoTalk t;
    t.talking = true;
    t.channel = kChannel;
    t.bytesPerPacket = kPacketBytes;
    t.packetsPerFrame = kPackets;
    t.frameBytes = kFrameBytes;
    t.framePeriodNs = kPeriodNs;
    frame.node->SetTalk(t);
    bus->Plug(frame.node);
    frame.resource = StartListening(0x80000009);
    StoreLe32(frame.buffer.data(), 0, frame.resource);
    StoreLe32(frame.buffer.data(), 8, kFrameBytes);
    ASSERT_EQ(frame.read.Issue(handle, BUSREQ_READ_FRAME, frame.buffer), kErrorIoPending);
    // From here on the engine is inside RenderFrame and stays there until the test calls Release.
    ASSERT_TRUE(frame.node->WaitRendering());
  }
};

TEST_F(FrameUnderWayTest, TwoFreesOfAResourceMeetingADeliveryFreeItOnce) {
  HeldFrame frame;
  ASSERT_NO_FATAL_FAILURE(StartHeldFrame(frame));
  auto& held = frame.node;
  const uint32_t resource = frame.resource;
  PendingRequest& read = frame.read;

  // Both frees wait for the frame under way; only one of them may succeed.
  int32_t results[2] = {-1, -1};
  std::thread frees[2];
  for (int i = 0; i < 2; ++i) {
    // Each thread has its own buffer and writes only its own element of results, so no lock is
    // needed; the joins below come before the results are read.
    frees[i] = std::thread([&, i] {
      auto b = Words({resource});
      results[i] = PerCall(device, BUSREQ_FREE_RESOURCES, b);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets both reach the wait
  held->Release();
  for (auto& f : frees) f.join();
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(read.record.Result(), kErrorSuccess);  // the frame under way is delivered
  // Either thread may win. Sorting puts the success first, so the checks do not depend on which
  // one it was.
  std::sort(std::begin(results), std::end(results));
  EXPECT_EQ(results[0], kErrorSuccess);
  EXPECT_EQ(results[1], kErrorInvalidParameter);
  EXPECT_EQ(bus->Holdings().resources, 0u);
}

TEST_F(FrameUnderWayTest, UnplugMeetingAFrameUnderWayReturnsOnlyOnceTheBufferIsDone) {
  HeldFrame frame;
  ASSERT_NO_FATAL_FAILURE(StartHeldFrame(frame));
  auto& held = frame.node;
  PendingRequest& read = frame.read;

  // Atomic, because the test reads it while the other thread may be setting it.
  std::atomic<bool> unplugged{false};
  std::thread unplug([&] {
    bus->Unplug(device);
    unplugged = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The engine is still writing the read's buffer: the unplug must not be
  // done, or its caller could free that buffer under the engine.
  EXPECT_FALSE(unplugged.load());
  held->Release();
  unplug.join();
  // There is deliberately no wait here: once Unplug has returned, the read must already be
  // complete. It succeeds because its frame was under way, while the attach ends with the missing
  // device.
  ASSERT_TRUE(read.record.IsComplete());
  EXPECT_EQ(read.record.Result(), kErrorSuccess);
  ASSERT_TRUE(attach.Wait());
  EXPECT_EQ(attach.record.Result(), kErrorDeviceNotConnected);
}

TEST_F(IsochronousTest, CancelRacingDeliveriesLeavesNothingPending) {
  Talk();
  const uint32_t resource = StartListening(0x80000009);
  // The reads go through a second handle, because a cancel ends the requests of its own handle
  // only and would otherwise take the attach with it.
  DeviceHandle other;
  ASSERT_EQ(other.Open(bus->DevicePath(device), true), kErrorSuccess);
  for (int n = 0; n < 40; ++n) {
    std::vector<uint8_t> buffer = FrameReadBuffer(resource);
    PendingRequest read;
    int32_t rc = read.Issue(other, BUSREQ_READ_FRAME, buffer);
    ASSERT_TRUE(rc == kErrorIoPending || rc == kErrorSuccess);
    // The delay runs from 0 to 17.5 ms in steps of 2.5 ms, across more than one 10 ms frame
    // period, so cancels fall before, near and after a delivery.
    std::this_thread::sleep_for(std::chrono::microseconds((n % 8) * 2500));
    other.CancelIo();
    // Whichever side wins, the read must complete exactly as delivered or as aborted and must not
    // be left waiting.
    ASSERT_TRUE(read.Wait());
    EXPECT_TRUE(read.record.Result() == kErrorSuccess ||
                read.record.Result() == kErrorOperationAborted);
  }
  EXPECT_FALSE(attach.Wait(0));  // the attach is on the other handle and stays
  EXPECT_EQ(bus->PendingRequestCount(), 1u);
}

}  // namespace
}  // namespace lumoxa::sim::testing
