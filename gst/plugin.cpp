// The plugin module GStreamer loads: it holds lumoxasrc.

#include <gst/gst.h>

#include "gst/lumoxa_src.h"

#define PACKAGE "lumoxaview"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lumoxa,
                  "The Lumoxa camera's frames as a live video source", lumoxa_src_register, "1.0",
                  "Proprietary", "LumoxaView", "LumoxaView")
