/*
 * Runs GStreamer pipelines for the tests and turns what comes out of them into plain values. A
 * global environment sets up the registry path, the shared-memory scope and the static element
 * before the first test. Each pipeline is then parsed from text, holds its own references to its
 * source and sink, and is moved between states with bounded waits. Buffers are pulled from the
 * sink, while errors and end of stream are read from the pipeline's bus.
 */
#include "tests/gst/gst_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "gst/static_element.h"
#include "platform/shared_memory.h"

namespace lumoxa::gsttest {

namespace {

// GStreamer for the whole program. Its registry lives in the test program's
// build folder, never in the temporary folder, so a test program that is
// killed leaves nothing behind; GStreamer writes it by renaming a finished
// copy, so programs running side by side share it safely.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set ahead of the registration, because GStreamer reads this variable when it initialises;
    // the 1 replaces an inherited value.
    setenv("GST_REGISTRY", RegistryFile().c_str(), 1);
    // The Linux backend's test shares the NodeTable of no other program.
    SharedMemory::SetScope("test_gst." + std::to_string(getpid()));
    ASSERT_TRUE(StaticElement::Register("lumoxasrc of the test program"));
  }
};

// Built during static initialisation, so it is in place before the tests run; GoogleTest owns and
// deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

std::string ErrorText(GError* error) { return error != nullptr ? error->message : ""; }

}  // namespace

std::string PluginDir() { return LUMOXA_GST_PLUGIN_DIR; }

std::string RegistryFile() {
  return (std::filesystem::path(LUMOXA_GST_REGISTRY_DIR) / "gst-registry.bin").string();
}

Pipeline::Pipeline(const std::string& description) {
  std::string text = description;
  // The search covers the whole text, so "lumoxasrc ! fakesink" gets no appsink; nothing there is
  // named "sink", m_sink stays null and Pull returns false.
  if (text.find("sink") == std::string::npos) {
    text += " ! appsink name=sink";
  }
  GError* error = nullptr;
  m_pipeline = gst_parse_launch(text.c_str(), &error);
  EXPECT_EQ(error, nullptr) << ErrorText(error);
  // Checked apart from the pipeline, since the parser can report an error and still return an
  // element.
  if (error != nullptr) {
    g_error_free(error);
  }
  if (m_pipeline == nullptr) {
    return;
  }
  GstIterator* it = gst_bin_iterate_sources(GST_BIN(m_pipeline));
  GValue item = G_VALUE_INIT;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    m_source = GST_ELEMENT(g_value_get_object(&item));
    // The iterator's value drops its own reference when unset, so the member needs one of its own.
    gst_object_ref(m_source);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
  if (m_sink != nullptr) {
    // Buffers are handed over as they arrive instead of waiting for their clock time.
    g_object_set(m_sink, "sync", FALSE, nullptr);
  }
  if (m_sink != nullptr && text.find("max-buffers") == std::string::npos) {
    g_object_set(m_sink, "max-buffers", 4, nullptr);
  }
}

Pipeline::~Pipeline() {
  if (m_pipeline == nullptr) {
    return;
  }
  // Elements must reach NULL, which stops streaming, before their last reference goes.
  gst_element_set_state(m_pipeline, GST_STATE_NULL);
  if (m_sink != nullptr) {
    gst_object_unref(m_sink);
  }
  if (m_source != nullptr) {
    gst_object_unref(m_source);
  }
  gst_object_unref(m_pipeline);
}

bool Pipeline::Play() { return SetState(GST_STATE_PLAYING); }

bool Pipeline::SetState(GstState state) {
  if (m_pipeline == nullptr) {
    return false;
  }
  if (gst_element_set_state(m_pipeline, state) == GST_STATE_CHANGE_FAILURE) {
    return false;
  }
  // Waits for an asynchronous change to settle; only a failure counts as false, so a change still
  // pending after kWait returns true.
  return gst_element_get_state(m_pipeline, nullptr, nullptr, kWait) != GST_STATE_CHANGE_FAILURE;
}

bool Pipeline::Pull(Frame* frame) {
  if (m_sink == nullptr) {
    return false;
  }
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), kWait);
  if (sample == nullptr) {
    return false;
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    frame->bytes.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    frame->pts = GST_BUFFER_PTS(buffer);
    frame->duration = GST_BUFFER_DURATION(buffer);
    frame->offset = GST_BUFFER_OFFSET(buffer);
    frame->discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  if (GstCaps* caps = gst_sample_get_caps(sample); caps != nullptr) {
    gchar* text = gst_caps_to_string(caps);
    frame->caps = text;
    g_free(text);
  }
  gst_sample_unref(sample);
  return true;
}

void Pipeline::Drain() {
  if (m_sink == nullptr) {
    return;
  }
  // A zero timeout ends the loop as soon as the queue is empty.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0)) {
    gst_sample_unref(sample);
  }
}

Ending Pipeline::WaitEnd(GstClockTime bound) {
  Ending end;
  if (m_pipeline == nullptr) {
    return end;
  }
  GstBus* bus = gst_element_get_bus(m_pipeline);
  // Other messages ahead of the match are discarded, and the match is consumed; on a timeout both
  // flags stay false.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, bound, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  if (message != nullptr) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      end.eos = true;
    } else {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      end.error = true;
      end.message = ErrorText(error);
      end.debug = debug != nullptr ? debug : "";
      end.domain = error != nullptr ? error->domain : 0;
      end.code = error != nullptr ? error->code : 0;
      if (error != nullptr) {
        g_error_free(error);
      }
      g_free(debug);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return end;
}

std::shared_ptr<sim::SimBus> Pipeline::Bus() {
  // Null when the installed backend is not a simulated bus.
  return std::dynamic_pointer_cast<sim::SimBus>(InstalledDriverBackend());
}

Ending RunToEnd(const std::string& description) {
  Pipeline pipeline(description);
  // The result is ignored because a failed start also leaves its error on the bus.
  pipeline.Play();
  return pipeline.WaitEnd();
}

}  // namespace lumoxa::gsttest
