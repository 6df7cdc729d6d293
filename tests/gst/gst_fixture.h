#pragma once
// The fixture of the element's tests: GStreamer started once for the program
// with a registry file of its own (removed at the end), lumoxasrc registered
// from the test program itself, and pipelines ending in an appsink whose
// buffers, errors and end of stream the tests read with a bound on every
// wait.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/sim/sim_bus.h"
#include "platform/driver_backend.h"

namespace lumoxa::gsttest {

constexpr GstClockTime kWait = 10 * GST_SECOND;  // bound of every wait for the pipeline
// The simulated camera with its colour bars on.
constexpr const char* kBars = "camera0.vendor.0xDC=0x82000000";

// One buffer as the appsink received it.
struct Frame {
  std::vector<uint8_t> bytes;
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  guint64 offset = 0;
  bool discont = false;
  std::string caps;
};

// What a pipeline ended with.
struct Ending {
  bool eos = false;
  bool error = false;
  std::string message;  // the error's message
  std::string debug;
  GQuark domain = 0;
  int code = 0;
};

class Pipeline {
 public:
  // "lumoxasrc ... ! ... ! appsink name=sink" (the appsink is added when the
  // description names no sink; it keeps 4 buffers unless told otherwise).
  explicit Pipeline(const std::string& description);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool Play();
  bool SetState(GstState state);
  // The next buffer, or false at an end (see Ending()).
  bool Pull(Frame* frame);
  // Drops the buffers the sink holds.
  void Drain();
  // Waits for an error or the end of stream on the bus.
  Ending WaitEnd(GstClockTime bound = kWait);
  GstElement* Source() const { return m_source; }
  GstElement* Element() const { return m_pipeline; }
  // The simulated bus while the source has it open.
  static std::shared_ptr<sim::SimBus> Bus();

 private:
  GstElement* m_pipeline = nullptr;
  GstElement* m_source = nullptr;
  GstElement* m_sink = nullptr;
};

// The first error of a pipeline that is expected to fail, run to its end.
Ending RunToEnd(const std::string& description);

// The plugin module and GStreamer's tools, for the tests that run them.
std::string PluginDir();
std::string RegistryFile();

}  // namespace lumoxa::gsttest
