// The default bus's camera, started by register writes through the bus,
// streams frames of its mode to a listening resource.

#include "driver/sim/default_bus.h"
#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

TEST(DefaultCameraStreamTest, IsoEnWrittenThroughTheBusStartsFramesOfTheModesSize) {
  auto bus = CreateDefaultBus();
  ASSERT_TRUE(bus);
  InstallDriverBackend(bus);
  const std::string path = bus->DevicePath(0);
  DeviceHandle handle;
  ASSERT_EQ(handle.Open(path, true), kErrorSuccess);
  // The request object is local, so the lambda waits for the result before returning. A request
  // that never completes yields -1, which no caller accepts as success.
  auto waited = [&](uint32_t code, std::vector<uint8_t>& b) {
    PendingRequest p;
    int32_t rc = p.Issue(handle, code, b);
    if (rc == kErrorIoPending) rc = p.Wait() ? p.record.Result() : -1;
    return rc;
  };
  const uint64_t registers = PlainNode::kRegisterSpace + 0xF00000;
  auto write = [&](uint32_t offset, uint32_t value) {
    auto b =
        SimBusTest::AsyncBuffer(static_cast<uint16_t>(bus->NodeNumber(0)), registers + offset, 4);
    // The register value is the payload at offset 36 and is stored big-endian, unlike the
    // little-endian request fields.
    StoreBe32(b.data(), 36, value);
    return waited(BUSREQ_ASYNC_WRITE, b);
  };
  ASSERT_EQ(write(0x60C, 0u << 28 | 2u << 24), kErrorSuccess);  // channel 0, S400

  // The sizes are already valid while the camera is silent, so the resource and both buffers can
  // be dimensioned before ISO_EN is set.
  const IsoTalk idle = bus->Node(0)->CurrentTalk();
  ASSERT_GT(idle.frameBytes, 0u);
  auto res = SimBusTest::Words({4, 0x4D, 0, idle.bytesPerPacket, 1, idle.frameBytes, 1, 0});
  ASSERT_EQ(waited(BUSREQ_ALLOC_RESOURCES, res), kErrorSuccess);
  const uint32_t resource = LoadLe32(res.data(), 28);
  // A 32-byte header, one 36-byte descriptor and the frame data; the total is repeated at offset
  // 8.
  std::vector<uint8_t> descriptors(32 + 36 + idle.frameBytes, 0);
  StoreLe32(descriptors.data(), 0, resource);
  StoreLe32(descriptors.data(), 4, 1);
  StoreLe32(descriptors.data(), 8, static_cast<uint32_t>(descriptors.size()));
  StoreLe32(descriptors.data(), 32, 0x80000009);
  StoreLe32(descriptors.data(), 36, idle.frameBytes);
  PendingRequest attach;
  // The attach stays pending while the stream runs, so descriptors and attach have to live until
  // the handle is closed.
  ASSERT_EQ(attach.Issue(handle, BUSREQ_ATTACH_BUFFERS, descriptors), kErrorIoPending);
  auto listen = SimBusTest::Words({resource, 0, 0});
  ASSERT_EQ(waited(BUSREQ_LISTEN, listen), kErrorSuccess);

  // The camera is started only after the resource listens, so reception is ready before the first
  // packet is sent.
  ASSERT_EQ(write(0x614, 0x80000000), kErrorSuccess);  // ISO_EN
  ASSERT_TRUE(bus->Node(0)->CurrentTalk().talking);
  std::vector<uint8_t> frame(16 + idle.frameBytes, 0);
  StoreLe32(frame.data(), 0, resource);
  StoreLe32(frame.data(), 8, idle.frameBytes);
  PendingRequest read;
  ASSERT_EQ(read.Issue(handle, BUSREQ_READ_FRAME, frame), kErrorIoPending);
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(read.record.Result(), kErrorSuccess);
  EXPECT_EQ(read.record.BytesTransferred(), idle.frameBytes);
  EXPECT_EQ(LoadLe32(frame.data(), 4), 0u);

  // Closing comes first, while the buffers of the pending attach still exist; then the bus is
  // taken out as the driver backend.
  handle.Close();
  InstallDriverBackend(nullptr);
}

}  // namespace
}  // namespace lumoxa::sim::testing
