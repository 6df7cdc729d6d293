// LinuxBus: the nodes of /dev, their configuration ROMs and bus resets, and
// the node-address and configuration-information answers.

#include <linux/firewire-cdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "driver/common/config_info_answer.h"
#include "driver/linux/config_rom.h"
#include "driver/linux/linux_bus.h"
#include "driver/linux/linux_bus_parts.h"
#include "platform/byte_order.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa::linux_fw {

using namespace bus_parts;

// Keeps one record per device path, filled by AddNodeLocked from the kernel's info answer and
// refreshed by BusResetLocked, and answers address, configuration and report requests from it.
// RemoveNodeLocked closes the descriptor but leaves the record in place, marked not present, so a
// later add can refill it. Paths refused for lack of permission go to m_hosts or m_denied instead,
// and have no open node. Requests ended by a removal or a reset are taken out of m_pending and
// handed back through the caller's list.
bool LinuxBus::HandleOpenLocked(uint64_t handle) const {
  return std::any_of(m_handles.begin(), m_handles.end(),
                     [handle](const auto& h) { return h->id == handle; });
}

// A node that has gone is still found here, with present false and fd -1, so a caller that needs
// the device must test present as well as null.
LinuxBus::Node* LinuxBus::NodeLocked(const std::string& path) {
  for (auto& n : m_nodes) {
    if (n->path == path) {
      return n.get();
    }
  }
  return nullptr;
}

// Card-wide work, such as asking for the current generation or freeing bandwidth, can go through
// whichever node of the card is still open. Null means that none is.
LinuxBus::Node* LinuxBus::AnyNodeOnCardLocked(uint32_t card) {
  for (auto& n : m_nodes) {
    if (n->present && n->card == card && n->fd >= 0) {
      return n.get();
    }
  }
  return nullptr;
}

// Scanning again is harmless to known nodes, since AddNodeLocked returns at once for a path that
// is present.
void LinuxBus::ScanLocked() {
  for (const std::string& path : m_kernel->ListDeviceNodes()) {
    AddNodeLocked(path);
  }
}

void LinuxBus::AddNodeLocked(const std::string& path) {
  Node* known = NodeLocked(path);
  if (known && known->present) {
    return;
  }
  // A failed open yields the negative errno itself, not -1, which is why the result is compared
  // with -EACCES and -EPERM below.
  const int fd = m_kernel->Open(path);
  auto denied = std::find(m_denied.begin(), m_denied.end(), path);
  auto host = std::find(m_hosts.begin(), m_hosts.end(), path);
  if (fd == -EACCES || fd == -EPERM) {
    // The host controller's own node is root's alone and no camera: sysfs
    // tells it apart without opening it.
    if (m_kernel->DeviceAttribute(path, "is_local") == "1") {
      if (host == m_hosts.end()) {
        m_hosts.push_back(path);
      }
    } else if (denied == m_denied.end()) {
      m_denied.push_back(path);
    }
    return;
  }
  // Other failures leave no record, so a later add of the same path simply tries again.
  if (fd < 0) {
    return;
  }
  // The path opens now, so an earlier refusal no longer holds.
  if (denied != m_denied.end()) {
    m_denied.erase(denied);
  }
  if (host != m_hosts.end()) {
    m_hosts.erase(host);
  }
  // The kernel writes the ROM and the reset record through the pointers in info, so both must
  // outlive the ioctl.
  std::vector<uint32_t> rom(kRomBytes / 4, 0);
  fw_cdev_event_bus_reset reset{};
  fw_cdev_get_info info{};
  info.version = kCdevAbiVersion;
  info.rom_length = kRomBytes;
  info.rom = Pointer(rom.data());
  info.bus_reset = Pointer(&reset);
  if (m_kernel->Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info) < 0) {
    m_kernel->Close(fd);
    return;
  }
  auto node = std::make_unique<Node>();
  node->path = path;
  node->fd = fd;
  node->card = info.card;
  node->nodeId = reset.node_id;
  node->localNodeId = reset.local_node_id;
  node->irmNodeId = reset.irm_node_id;
  node->generation = reset.generation;
  node->host = reset.node_id == reset.local_node_id;
  // The kernel returns the ROM's real length, which may exceed the buffer, so it is capped before
  // the division. A ROM of 80 bytes gives 20 quadlets.
  const size_t quadlets = std::min<size_t>(info.rom_length, kRomBytes) / 4;
  node->rom = ConfigRom::Parse(rom.data(), quadlets);
  // Read before the move below, after which node no longer holds the record.
  const bool announce = !node->host;
  if (known) {
    *known = std::move(*node);
  } else {
    m_nodes.push_back(std::move(node));
  }
  if (announce) {
    QueueNoticeLocked(true, path);
  }
  WakeEvents();
}

void LinuxBus::RemoveNodeLocked(const std::string& path, std::vector<Completion>& done) {
  Node* node = NodeLocked(path);
  if (!node || !node->present) {
    return;
  }
  // Cleared first thing: a second removal returns at the check above and cannot close the
  // descriptor twice.
  node->present = false;
  if (node->fd >= 0) {
    m_kernel->Close(node->fd);
  }
  node->fd = -1;
  std::vector<uint64_t> handles;
  for (auto& h : m_handles) {
    if (h->path != path) {
      continue;
    }
    h->connected = false;
    handles.push_back(h->id);
  }
  // Requests of the node's handles, and reads of its resources, end.
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    // The surviving requests keep their order, which matters because DeliverFrameLocked gives a
    // frame to the first matching read.
    return std::find(handles.begin(), handles.end(), p.handle) == handles.end();
  });
  for (auto p = keep; p != m_pending.end(); ++p) {
    done.push_back({p->request, kErrorDeviceNotConnected, 0});
  }
  m_pending.erase(keep, m_pending.end());
  for (auto& r : m_resources) {
    if (r->path != path) {
      continue;
    }
    // The resource keeps its own descriptor and mapping until CloseContextLocked runs. Until then
    // dead stops QueueLocked from using the context, and CloseContextLocked from sending a stop to
    // it.
    r->dead = true;
    r->listening = false;
  }
  // Its answers will never come; their askers see the node gone.
  for (auto it = m_waiters.begin(); it != m_waiters.end();) {
    // An abandoned waiter has no asker left to erase it, so it goes here. The others stay for the
    // callers still waiting on them.
    it = it->second->abandoned && it->second->path == path ? m_waiters.erase(it) : std::next(it);
  }
  if (!node->host) {
    QueueNoticeLocked(false, path);
  }
  // Wakes callers such as AllocateLocked, which then find the node not present and return
  // kErrorDeviceNotConnected.
  m_answers.notify_all();
}

void LinuxBus::BusResetLocked(Node& node, const uint8_t* event, size_t bytes,
                              std::vector<Completion>& done) {
  if (bytes < sizeof(fw_cdev_event_bus_reset)) {
    return;
  }
  fw_cdev_event_bus_reset reset;
  std::memcpy(&reset, event, sizeof reset);
  // Compared before the record is overwritten. An event repeating the known generation still
  // refreshes the IDs, but ends no waits.
  const bool newGeneration = reset.generation != node.generation;
  node.nodeId = reset.node_id;
  node.localNodeId = reset.local_node_id;
  node.irmNodeId = reset.irm_node_id;
  node.generation = reset.generation;
  m_answers.notify_all();
  if (!newGeneration) {
    return;
  }
  // Only the node's own record changes here: each node of the card tells of
  // the reset with its own new node ID, so a node's generation and ID always
  // come from the same record.
  // Every node of the card tells of the same reset; the waits of the card
  // end at the first.
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return !(p.code == BUSREQ_WAIT_BUS_RESET && p.card == node.card);
  });
  for (auto p = keep; p != m_pending.end(); ++p) {
    done.push_back({p->request, kErrorSuccess, 0});
  }
  m_pending.erase(keep, m_pending.end());
}

// The node's own answers: its address and its configuration ROM's blocks.

LinuxBus::Outcome LinuxBus::NodeAddressLocked(Handle& handle, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kNodeAddressBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) {
    return Outcome::Error(kErrorDeviceNotConnected);
  }
  const uint32_t flag = LoadLe32(buf, kNodeAddressOffsetFlag);
  if (flag > 1) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  // Flag 1 asks for the local node's ID, 0 for the device's own. Only the low 16 bits are kept:
  // bus number and node number, as in 0xFFC1 for node 1 on the local bus.
  StoreLe32(buf, kNodeAddressOffsetResult, (flag == 1 ? node->localNodeId : node->nodeId) & 0xFFFF);
  return Outcome::Done(static_cast<uint32_t>(kNodeAddressBytes));
}

LinuxBus::Outcome LinuxBus::ConfigInfoLocked(Handle& handle, IoRequest& request) {
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) {
    return Outcome::Error(kErrorDeviceNotConnected);
  }
  ConfigInfoContent content;
  content.blocks[0] = node->rom.UnitDirectory();
  content.blocks[1] = node->rom.UnitDependentDirectory();
  content.blocks[2] = node->rom.BusInfoBlock();
  content.nodeAddress = node->nodeId & 0xFFFF;
  // The node's unique ID, quadlets 3 and 4 of its bus information block.
  const std::vector<uint8_t>& busInfo = content.blocks[2];
  // Quadlet 3 starts at byte 12, so 16 bytes are needed for the high half and 20 for the low. A
  // block of 16 bytes gives the high half and a low half of 0.
  content.euiHigh = busInfo.size() >= 16 ? LoadBe32(busInfo.data(), 12) : 0;
  content.euiLow = busInfo.size() >= 20 ? LoadBe32(busInfo.data(), 16) : 0;
  content.generation = node->generation;
  uint32_t bytes = 0;
  const int32_t rc = WriteConfigInfoAnswer(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                           content, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

NodeReport LinuxBus::ReportLocked(const std::string& path) const {
  NodeReport report;
  report.path = path;
  const Node* node = nullptr;
  for (auto& n : m_nodes) {
    if (n->present && n->path == path) {
      node = n.get();
    }
  }
  if (node) {
    report.use = node->host ? NodeReport::Use::kHost
                            : (node->rom.IsCamera() ? NodeReport::Use::kCamera
                                                    : NodeReport::Use::kNotCamera);
    report.camera = !node->host && node->rom.IsCamera();
    // A ROM without a vendor name is reported by its vendor ID in hex, and the model likewise.
    report.vendor = node->rom.VendorName().empty() ? ConfigRom::Hex24(node->rom.VendorId())
                                                   : node->rom.VendorName();
    report.model = node->rom.ModelName().empty() ? ConfigRom::Hex24(node->rom.ModelId())
                                                 : node->rom.ModelName();
    report.units = node->rom.Units();
    return report;
  }
  // Not opened: what sysfs shows every user.
  const bool host = std::find(m_hosts.begin(), m_hosts.end(), path) != m_hosts.end();
  // Any path that is neither open nor in m_hosts is reported as denied; m_denied is not consulted.
  report.use = host ? NodeReport::Use::kHost : NodeReport::Use::kDenied;
  report.vendor = m_kernel->DeviceAttribute(path, "vendor_name");
  if (report.vendor.empty()) {
    report.vendor = m_kernel->DeviceAttribute(path, "vendor");
  }
  report.model = m_kernel->DeviceAttribute(path, "model_name");
  if (report.model.empty()) {
    report.model = m_kernel->DeviceAttribute(path, "model");
  }
  report.units = m_kernel->DeviceAttribute(path, "units");
  // Judged from the units attribute alone, so a camera can be recognised even when its node may
  // not be opened.
  report.camera = !host && ConfigRom::UnitsHaveCamera(report.units);
  return report;
}

}  // namespace lumoxa::linux_fw
