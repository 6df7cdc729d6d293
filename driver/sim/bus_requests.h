#pragma once
// The control codes of the bus driver's request protocol as the simulated bus
// answers them (device type 0x22, buffered, any access: 0x00220000 + 4 x the
// function number), and the names the request log prints for them.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumoxa::sim {

constexpr uint32_t kReqAsyncRead = 0x222008;
constexpr uint32_t kReqAsyncWrite = 0x22200C;
constexpr uint32_t kReqAllocBandwidth = 0x222014;
constexpr uint32_t kReqAllocChannel = 0x222018;
constexpr uint32_t kReqAllocResources = 0x22201C;
constexpr uint32_t kReqAttachBuffers = 0x222020;
constexpr uint32_t kReqDetachBuffers = 0x222024;
constexpr uint32_t kReqFreeBandwidth = 0x222028;
constexpr uint32_t kReqFreeChannel = 0x22202C;
constexpr uint32_t kReqFreeResources = 0x222030;
constexpr uint32_t kReqListen = 0x222034;
constexpr uint32_t kReqStop = 0x222044;
constexpr uint32_t kReqHostInfo = 0x22204C;
constexpr uint32_t kReqNodeAddress = 0x222050;
constexpr uint32_t kReqConfigInfo = 0x222060;
constexpr uint32_t kReqReadFrame = 0x222094;
constexpr uint32_t kReqLocalRead = 0x2220A8;
constexpr uint32_t kReqLocalWrite = 0x2220AC;
constexpr uint32_t kReqWaitBusReset = 0x2220C8;

// "BUSREQ_ASYNC_READ" and so on; "UNKNOWN_0x......" for any other code.
std::string RequestName(uint32_t code);

// The code of a request named with or without its "BUSREQ_" prefix
// ("ASYNC_READ", "BUSREQ_LISTEN"); 0 for a name that is none of them.
uint32_t RequestCodeNamed(std::string_view name);

}  // namespace lumoxa::sim
