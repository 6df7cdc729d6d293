/*
 * Builds a pipeline, then blocks the caller on its bus until an error, end of stream or the
 * timeout; GStreamer must already be initialised.
 */
#include "gst/pipeline_run.h"

#include <gst/gst.h>

namespace lumoxa {

bool PipelineRun::ToEnd(const std::string& description, int timeoutSeconds) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // The parser can return a pipeline together with an error; that also counts as failure, so each
  // is released if present.
  if (error != nullptr || pipeline == nullptr) {
    if (error != nullptr) {
      g_error_free(error);
    }
    if (pipeline != nullptr) {
      gst_object_unref(pipeline);
    }
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end =
      gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeoutSeconds) * GST_SECOND,
                                 static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  const bool ended = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) {
    gst_message_unref(end);
  }
  gst_object_unref(bus);
  // Elements must reach NULL before their last reference is dropped, also after a timeout.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ended;
}

}  // namespace lumoxa
