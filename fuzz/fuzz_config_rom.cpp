// The driver's BUSREQ_CONFIG_INFO answers as the fuzzer's bytes: header
// fields, block sizes, block contents and the byte count, for the ROM reader
// on its own and for the bus access object's unit kind and command base.
//
// Input: a stream of answers, each a 4-byte transferred count followed by as
// many bytes as the request's buffer holds; when the input runs out the
// driver answers zeros.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bus/firewire_comm.h"
#include "platform/byte_order.h"
#include "platform/device_interfaces.h"
#include "platform/driver_backend.h"
#include "platform/error_codes.h"
#include "platform/guid.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "protocol/request_codes.h"
#include "requests/config_info_reader.h"

namespace {

using namespace lumoxa;

constexpr const char* kPath = "\\\\?\\fuzz1394#rom#1#{066917a2-d02e-11d3-a493-004033a0cb19}";

class Answers {
 public:
  void Set(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data = data;
    m_size = size;
    m_at = 0;
  }
  // Fills the request's buffer and returns the count the driver reports.
  uint32_t Fill(uint8_t* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint8_t count[4] = {};
    Take(count, 4);
    if (buffer != nullptr) Take(buffer, size);
    return LoadLe32(count);
  }

 private:
  void Take(uint8_t* out, size_t n) {
    const size_t have = m_at < m_size ? m_size - m_at : 0;
    const size_t copied = n < have ? n : have;
    if (copied) std::memcpy(out, m_data + m_at, copied);
    std::memset(out + copied, 0, n - copied);
    m_at += copied;
  }
  std::mutex m_mutex;
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
};

Answers g_answers;

class RomFile : public DriverFile {
 public:
  int32_t Submit(const std::shared_ptr<IoRequest>& request) override {
    if (request->Code() != BUSREQ_CONFIG_INFO) {
      request->Complete(kErrorNotSupported, 0);
      return kErrorNotSupported;
    }
    const uint32_t bytes = g_answers.Fill(request->Buffer(), request->Size());
    // The platform caps a count at the buffer, as the system does.
    request->Complete(kErrorSuccess, bytes < request->Size() ? bytes : request->Size());
    return kErrorSuccess;
  }
  void CancelAll() override {}
  void Close() override {}
};

class RomDriver : public DriverBackend {
 public:
  int32_t Open(const std::string& path, std::unique_ptr<DriverFile>* file) override {
    if (path != kPath) return kErrorFileNotFound;
    *file = std::make_unique<RomFile>();
    return kErrorSuccess;
  }
};

CFirewireComm* Comm() {
  static CFirewireComm* comm = [] {
    // One table per worker process: parallel workers (-jobs, -workers)
    // must not attach to each other's.
    SharedMemory::SetScope("fuzz_config_rom." + std::to_string(getpid()));
    InstallDriverBackend(std::make_shared<RomDriver>());
    DeviceInterfaces::Arrive(BusDriverInterfaceClass(), kPath);
    auto* c = new CFirewireComm();  // lives for the whole run
    c->InitializeBus();
    MessageWindows::Pump();
    c->SelectDevice(0);
    return c;
  }();
  return comm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFirewireComm* comm = Comm();
  g_answers.Set(data, size);

  ConfigInfoReader rom;
  if (rom.Read(kPath) == kErrorSuccess) {
    // Every quadlet the reader hands out lies within its block.
    uint32_t q = 0;
    for (size_t i = 0; rom.UnitDirectoryQuadlet(i, &q); ++i) {
      if (i >= rom.UnitDirectoryBytes() / 4) __builtin_trap();
    }
    for (size_t i = 0; rom.UnitDependentQuadlet(i, &q); ++i) {
      if (i >= rom.UnitDependentBytes() / 4) __builtin_trap();
    }
  }
  int32_t kind = -1;
  if (comm->GetUnitKind(&kind) == 1 && (kind < kUnitKindNone || kind > kUnitKindOther))
    __builtin_trap();
  uint32_t base = 0;
  comm->GetUnitInfo(&base);
  g_answers.Set(nullptr, 0);
  return 0;
}
