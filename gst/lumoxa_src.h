#pragma once
// lumoxasrc: a live push source of the camera's frames. It opens the camera
// on READY -> PAUSED (driver backend, bus, offer, settings), connects it
// in the mode the caps negotiation picks and starts transmission, hands out
// each frame as it arrives with the pipeline clock's time of its arrival,
// and releases the camera on PAUSED -> READY.

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define LUMOXA_TYPE_SRC (lumoxa_src_get_type())
G_DECLARE_FINAL_TYPE(LumoxaSrc, lumoxa_src, LUMOXA, SRC, GstPushSrc)

// Registers the element with a plugin (the plugin's init, or a test's
// static registration).
gboolean lumoxa_src_register(GstPlugin* plugin);

G_END_DECLS
