/*
 * Initialises GStreamer first, since registration needs it, then registers a static plugin whose
 * init function is lumoxa_src_register; pipelines can name the element only afterwards.
 */
#include "gst/static_element.h"

#include <gst/gst.h>

#include "gst/lumoxa_src.h"

namespace lumoxa {

bool StaticElement::Register(const std::string& description) {
  gst_init(nullptr, nullptr);
  return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "lumoxa",
                                    description.c_str(), lumoxa_src_register, "1.0", "Proprietary",
                                    "lumoxaview", "LumoxaView", "LumoxaView") != FALSE;
}

}  // namespace lumoxa
