/*
 * Implements a live GStreamer push source that opens an IIDC camera, negotiates a video mode and
 * delivers the frames as timestamped buffers. Starting turns the stored property texts into
 * options and opens the camera, whose offer then answers caps queries. Setting caps connects the
 * stream and builds the buffer pool; create then fills pooled buffers, directly or through a
 * scratch frame. Property values are shared between application and streaming threads under one
 * mutex, the offered caps under the object lock. Stopping closes the camera and drops the pool, so
 * a later start begins afresh.
 */
#include "gst/lumoxa_src.h"

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "gst/camera_caps.h"
#include "gst/camera_setting_text.h"
#include "gst/frame_packer.h"
#include "gst/source_camera.h"

GST_DEBUG_CATEGORY_STATIC(lumoxa_src_debug);
#define GST_CAT_DEFAULT lumoxa_src_debug

namespace {

using lumoxa::gstsrc::CameraCaps;
using lumoxa::gstsrc::CameraSettingText;
using lumoxa::gstsrc::FeatureRequest;
using lumoxa::gstsrc::FrameInfo;
using lumoxa::gstsrc::FramePacker;
using lumoxa::gstsrc::RegisterRequest;
using lumoxa::gstsrc::SourceCamera;
using lumoxa::gstsrc::SourceOptions;
using lumoxa::gstsrc::SourcePicture;
using lumoxa::gstsrc::StreamShape;

constexpr int32_t kFeatureCount = CameraSettingText::kFeatureCount;

// Ids start at 1 because GObject reserves 0. The features take the ids from kPropFirstFeature on,
// so that entry must stay last: feature 3 has the id kPropFirstFeature + 3.
enum Property : guint {
  kPropDriver = 1,
  kPropSim,
  kPropCamera,
  kPropSpeed,
  kPropBufferRate,
  kPropPacketMode,
  kPropSySync,
  kPropFormat7Left,
  kPropFormat7Top,
  kPropPacketSize,
  kPropRegister,
  kPropVendor,
  kPropDroppedFrames,
  kPropScale16Bit,
  kPropRingSlots,
  kPropFirstFeature,  // one per feature from here
};

constexpr guint kDefaultSpeed = 400;
constexpr int kDefaultBufferRate = 4;  // the viewer's: 50 % of the free memory
constexpr int kMaxBufferRate = 8;
// About a second at 30 fps: room for the backlog a live source keeps.
constexpr guint kDefaultRingSlots = 32;
constexpr guint kMaxRingSlots = 4096;
constexpr uint32_t kMaxRegion = 0xFFFF;
constexpr int kMinPoolBuffers = 2;

// What the element keeps beside its GObject: the property values (under
// `lock`), the camera, and the negotiated stream (the streaming thread's).
struct State {
  // Held while property values are read, changed or parsed, and released before the camera is
  // called or a message is posted.
  std::mutex lock;
  std::string driver;
  bool driverGiven = false;
  std::string sim;
  bool simGiven = false;
  guint camera = 0;
  guint speed = kDefaultSpeed;
  int bufferRate = kDefaultBufferRate;
  guint ringSlots = kDefaultRingSlots;
  bool packetMode = false;
  bool sySync = true;
  bool scale16 = true;
  guint left = 0;
  guint top = 0;
  guint packetSize = 0;
  std::string registers;
  std::string vendor;
  std::array<std::string, kFeatureCount> features;
  // Only features whose flag is set go into the start options; the others stay as the camera has
  // them.
  std::array<bool, kFeatureCount> featureGiven{};

  SourceCamera source;
  // An owned reference, null before a start and after a stop. Caps queries may come from other
  // threads, so get_caps takes its own reference before it lets the lock go.
  GstCaps* offerCaps = nullptr;  // under the object lock

  GstVideoInfo info{};
  bool sameLayout = false;
  uint32_t shift = 0;
  // Holds one ring slot when frames have to be laid out anew; empty when they are read straight
  // into the buffers.
  std::vector<uint8_t> scratch;
  GstBufferPool* pool = nullptr;
  // Atomic because get_property reads it from application threads while create adds to it.
  std::atomic<uint64_t> dropped{0};
  uint64_t delivered = 0;
  // Set by LUMOXA_ERROR, so that a failed negotiation does not post a second, vaguer error on top
  // of the one set_caps gave; start clears it.
  std::atomic<bool> errorPosted{false};
};

}  // namespace

// GObject allocates this struct as zeroed memory and runs no C++ constructors, so the members that
// need them live in a State that lumoxa_src_init makes and finalize deletes.
struct _LumoxaSrc {
  GstPushSrc parent;
  State* state;
};

G_DEFINE_TYPE(LumoxaSrc, lumoxa_src, GST_TYPE_PUSH_SRC)

namespace {

State& StateOf(gpointer object) { return *LUMOXA_SRC(object)->state; }

// Rounds down to a bus speed step: 100 to 199 give 0, 200 to 399 give 1 and 400 gives 2, so a
// setting of 300 runs as 200.
uint32_t SpeedSetting(guint megabits) {
  if (megabits < 200) {
    return 0;
  }
  return megabits < 400 ? 1 : 2;
}

// Posts an error with the text as its message (what a user reads).
#define LUMOXA_ERROR(src, domain, code, text)                                           \
  do {                                                                                  \
    StateOf(src).errorPosted.store(true);                                               \
    GST_ELEMENT_ERROR(src, domain, code, ("%s", std::string(text).c_str()), (nullptr)); \
  } while (0)

// Takes one snapshot of the properties under the lock, so a set_property on another thread cannot
// mix old and new values. Returns false with *why at the first text that does not parse. The
// region, packet size and 16-bit scaling are not part of it; lumoxa_src_set_caps reads those when
// the mode is chosen.
bool BuildOptions(State& s, SourceOptions* options, std::string* why) {
  const std::lock_guard<std::mutex> lock(s.lock);
  options->driver = s.driver;
  options->driverGiven = s.driverGiven;
  options->sim = s.sim;
  options->simGiven = s.simGiven;
  options->camera = s.camera;
  options->settings.busSpeed = static_cast<int32_t>(SpeedSetting(s.speed));
  options->settings.bufferRate = s.bufferRate;
  options->ringSlots = s.ringSlots;
  options->settings.streamMode = s.packetMode ? 1 : 0;
  options->settings.syncSy = s.sySync ? 1 : 0;
  if (!CameraSettingText::ParseRegisters(s.registers, &options->registers, why)) {
    *why = "register: " + *why;
    return false;
  }
  if (!CameraSettingText::ParseRegisters(s.vendor, &options->vendor, why)) {
    *why = "vendor: " + *why;
    return false;
  }
  for (int32_t f = 0; f < kFeatureCount; ++f) {
    if (!s.featureGiven[static_cast<size_t>(f)]) {
      continue;
    }
    FeatureRequest request;
    if (!CameraSettingText::ParseFeature(f, s.features[static_cast<size_t>(f)], &request, why)) {
      return false;
    }
    options->features.push_back(request);
  }
  return true;
}

// Deactivating makes further acquires fail and frees the idle buffers. A buffer still held
// downstream keeps its own reference to the pool, so the pool lives on until that buffer comes
// back. Does nothing when there is no pool.
void DropPool(State& s) {
  if (s.pool != nullptr) {
    gst_buffer_pool_set_active(s.pool, FALSE);
    gst_object_unref(s.pool);
    s.pool = nullptr;
  }
}

// A setting made while the camera is open goes to it at once.
void ApplyLive(LumoxaSrc* self, guint id, const std::string& text) {
  State& s = *self->state;
  // With the camera closed the stored text is enough: the next start parses it in BuildOptions.
  if (!s.source.IsOpen()) {
    return;
  }
  std::string why;
  bool ok = true;
  if (id == kPropRegister || id == kPropVendor) {
    std::vector<RegisterRequest> writes;
    ok = CameraSettingText::ParseRegisters(text, &writes, &why);
    // The whole text is parsed before the first write, so a bad item writes nothing. A write that
    // fails ends the loop, but those before it have already gone to the camera.
    for (const RegisterRequest& w : writes) {
      if (!ok) {
        break;
      }
      ok = s.source.ApplyRegister(id == kPropVendor, w, &why);
    }
  } else {
    FeatureRequest request;
    const auto feature = static_cast<int32_t>(id - kPropFirstFeature);
    ok = CameraSettingText::ParseFeature(feature, text, &request, &why) &&
         s.source.ApplyFeature(request, &why);
  }
  if (!ok) {
    // A warning, not an error, so the pipeline goes on. The text stays stored all the same, and
    // one that does not parse makes the next start fail in BuildOptions.
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("%s", why.c_str()), (nullptr));
  }
}

// NULL and an empty text both leave *text empty; the given flag, where a property has one, keeps
// the difference.
void SetString(const GValue* value, std::string* text, bool* given) {
  const gchar* v = g_value_get_string(value);
  *text = v != nullptr ? v : "";
  if (given != nullptr) {
    *given = v != nullptr;
  }
}

void lumoxa_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  LumoxaSrc* self = LUMOXA_SRC(object);
  State& s = *self->state;
  // Copied under the lock and applied after it. The warning ApplyLive may post can run a bus sync
  // handler that reads a property in this same thread, and std::mutex is not recursive, so that
  // read must not find the lock held.
  std::string live;
  {
    const std::lock_guard<std::mutex> lock(s.lock);
    switch (id) {
      case kPropDriver:
        SetString(value, &s.driver, &s.driverGiven);
        break;
      case kPropSim:
        SetString(value, &s.sim, &s.simGiven);
        break;
      case kPropCamera:
        s.camera = g_value_get_uint(value);
        break;
      case kPropSpeed:
        s.speed = g_value_get_uint(value);
        break;
      case kPropBufferRate:
        s.bufferRate = g_value_get_int(value);
        break;
      case kPropRingSlots:
        s.ringSlots = g_value_get_uint(value);
        break;
      case kPropPacketMode:
        s.packetMode = g_value_get_boolean(value) != FALSE;
        break;
      case kPropSySync:
        s.sySync = g_value_get_boolean(value) != FALSE;
        break;
      case kPropScale16Bit:
        s.scale16 = g_value_get_boolean(value) != FALSE;
        break;
      case kPropFormat7Left:
        s.left = g_value_get_uint(value);
        break;
      case kPropFormat7Top:
        s.top = g_value_get_uint(value);
        break;
      case kPropPacketSize:
        s.packetSize = g_value_get_uint(value);
        break;
      case kPropRegister:
        SetString(value, &s.registers, nullptr);
        live = s.registers;
        break;
      case kPropVendor:
        SetString(value, &s.vendor, nullptr);
        live = s.vendor;
        break;
      default:
        if (id >= kPropFirstFeature && id < kPropFirstFeature + kFeatureCount) {
          const size_t f = id - kPropFirstFeature;
          SetString(value, &s.features[f], &s.featureGiven[f]);
          // Unsetting a feature with NULL only keeps it out of the next start; the open camera
          // holds on to its current setting.
          if (!s.featureGiven[f]) {
            return;
          }
          live = s.features[f];
          break;
        }
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
  }
  // An empty text sends nothing, so clearing register or vendor undoes none of the earlier writes.
  if (!live.empty()) {
    ApplyLive(self, id, live);
  }
}

void lumoxa_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  State& s = StateOf(object);
  const std::lock_guard<std::mutex> lock(s.lock);
  switch (id) {
    case kPropDriver:
      g_value_set_string(value, s.driverGiven ? s.driver.c_str() : nullptr);
      break;
    case kPropSim:
      g_value_set_string(value, s.simGiven ? s.sim.c_str() : nullptr);
      break;
    case kPropCamera:
      g_value_set_uint(value, s.camera);
      break;
    case kPropSpeed:
      g_value_set_uint(value, s.speed);
      break;
    case kPropBufferRate:
      g_value_set_int(value, s.bufferRate);
      break;
    case kPropRingSlots:
      g_value_set_uint(value, s.ringSlots);
      break;
    case kPropPacketMode:
      g_value_set_boolean(value, s.packetMode);
      break;
    case kPropSySync:
      g_value_set_boolean(value, s.sySync);
      break;
    case kPropScale16Bit:
      g_value_set_boolean(value, s.scale16);
      break;
    case kPropFormat7Left:
      g_value_set_uint(value, s.left);
      break;
    case kPropFormat7Top:
      g_value_set_uint(value, s.top);
      break;
    case kPropPacketSize:
      g_value_set_uint(value, s.packetSize);
      break;
    case kPropRegister:
      // There is no given flag for the two register texts, so an empty one reads back as NULL, the
      // default declared in StringProperty.
      g_value_set_string(value, s.registers.empty() ? nullptr : s.registers.c_str());
      break;
    case kPropVendor:
      g_value_set_string(value, s.vendor.empty() ? nullptr : s.vendor.c_str());
      break;
    case kPropDroppedFrames:
      g_value_set_uint64(value, s.dropped.load());
      break;
    default:
      if (id >= kPropFirstFeature && id < kPropFirstFeature + kFeatureCount) {
        const size_t f = id - kPropFirstFeature;
        g_value_set_string(value, s.featureGiven[f] ? s.features[f].c_str() : nullptr);
        break;
      }
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
      break;
  }
}

// Closes and frees whatever a stop has not already released; after a normal stop the pool and the
// caps are null and only the state is left to delete.
void lumoxa_src_finalize(GObject* object) {
  LumoxaSrc* self = LUMOXA_SRC(object);
  if (self->state != nullptr) {
    self->state->source.Close();
    DropPool(*self->state);
    if (self->state->offerCaps != nullptr) {
      gst_caps_unref(self->state->offerCaps);
    }
    delete self->state;
    self->state = nullptr;
  }
  G_OBJECT_CLASS(lumoxa_src_parent_class)->finalize(object);
}

// GstBaseSrc calls this on the way to PAUSED, before caps are negotiated. The counters and the
// error flag are reset for each run, then the options are built, the camera is opened and its
// offer becomes the caps that get_caps answers with. Each failure posts its error before it
// returns FALSE.
gboolean lumoxa_src_start(GstBaseSrc* base) {
  State& s = StateOf(base);
  s.errorPosted.store(false);
  s.dropped.store(0);
  s.delivered = 0;
  SourceOptions options;
  std::string why;
  if (!BuildOptions(s, &options, &why)) {
    LUMOXA_ERROR(base, RESOURCE, SETTINGS, why);
    return FALSE;
  }
  if (!s.source.Open(options, &why)) {
    // The opening words of the message pick the error code: a missing camera becomes NOT_FOUND,
    // anything else OPEN_READ. Rewording those texts where they are made would change the code
    // applications see.
    if (why.rfind("The camera is not connected.", 0) == 0 ||
        why.rfind("there is no camera", 0) == 0) {
      LUMOXA_ERROR(base, RESOURCE, NOT_FOUND, why);
    } else {
      LUMOXA_ERROR(base, RESOURCE, OPEN_READ, why);
    }
    return FALSE;
  }
  GstCaps* caps = CameraCaps::FromOffer(s.source.Offer());
  GST_OBJECT_LOCK(base);
  // After the swap caps holds the previous reference, which is released outside the lock.
  std::swap(s.offerCaps, caps);
  GST_OBJECT_UNLOCK(base);
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
  GST_DEBUG_OBJECT(base, "the camera offers %" GST_PTR_FORMAT, s.offerCaps);
  return TRUE;
}

// GstBaseSrc calls this once its streaming task has stopped, so no create call is still using the
// camera or the pool. With offerCaps back to null, get_caps answers with the pad template again.
gboolean lumoxa_src_stop(GstBaseSrc* base) {
  State& s = StateOf(base);
  s.source.Close();
  DropPool(s);
  GstCaps* caps = nullptr;
  GST_OBJECT_LOCK(base);
  std::swap(s.offerCaps, caps);
  GST_OBJECT_UNLOCK(base);
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
  return TRUE;
}

// Returns a reference the caller owns. Without an open camera that is the pad template, afterwards
// the modes this camera offers. With a filter, the result follows the filter's order of
// preference.
GstCaps* lumoxa_src_get_caps(GstBaseSrc* base, GstCaps* filter) {
  State& s = StateOf(base);
  GstCaps* caps = nullptr;
  GST_OBJECT_LOCK(base);
  if (s.offerCaps != nullptr) {
    caps = gst_caps_ref(s.offerCaps);
  }
  GST_OBJECT_UNLOCK(base);
  if (caps == nullptr) {
    caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  }
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// Several modes may remain at this point. Only the first structure is kept, its size and rate are
// set to the values nearest 640x480 at 30/1, and the parent fixates what is left. Of the widths
// 320, 800 and 1024 it takes 800, which is 160 away from 640, where 320 is 320 away.
GstCaps* lumoxa_src_fixate(GstBaseSrc* base, GstCaps* caps) {
  caps = gst_caps_truncate(gst_caps_make_writable(caps));
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "width", 640);
  gst_structure_fixate_field_nearest_int(s, "height", 480);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
  return GST_BASE_SRC_CLASS(lumoxa_src_parent_class)->fixate(base, caps);
}

// The parent's negotiate leads to get_caps, fixate and set_caps. If it fails and no error has been
// posted yet, as when there are no caps in common, the message lists what downstream asked for.
gboolean lumoxa_src_negotiate(GstBaseSrc* base) {
  State& s = StateOf(base);
  if (GST_BASE_SRC_CLASS(lumoxa_src_parent_class)->negotiate(base)) {
    return TRUE;
  }
  if (!s.errorPosted.load()) {
    GstCaps* wanted = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), nullptr);
    gchar* text = wanted != nullptr ? gst_caps_to_string(wanted) : g_strdup("nothing");
    LUMOXA_ERROR(base, CORE, NEGOTIATION,
                 std::string("Video-mode setup failed. (the camera offers none of the modes "
                             "downstream takes: ") +
                     text + ")");
    g_free(text);
    if (wanted != nullptr) {
      gst_caps_unref(wanted);
    }
  }
  return FALSE;
}

// Turns fixed caps into a running stream. The picture is worked out first, so caps that fit no
// mode leave the existing connection alone. Connect has to come before the layout and the pool,
// because the slot size they need is read from the connected stream's shape.
gboolean lumoxa_src_set_caps(GstBaseSrc* base, GstCaps* caps) {
  State& s = StateOf(base);
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) {
    return FALSE;
  }
  guint left = 0, top = 0, packet = 0;
  bool scale16 = true;
  {
    const std::lock_guard<std::mutex> lock(s.lock);
    scale16 = s.scale16;
    left = std::min<guint>(s.left, kMaxRegion);
    top = std::min<guint>(s.top, kMaxRegion);
    packet = s.packetSize;
  }
  SourcePicture picture;
  std::string why;
  if (!CameraCaps::PictureOf(caps, s.source.Offer(), static_cast<int32_t>(left),
                             static_cast<int32_t>(top), packet, &picture, &why)) {
    LUMOXA_ERROR(base, RESOURCE, SETTINGS, "Video-mode setup failed. (" + why + ")");
    return FALSE;
  }
  DropPool(s);
  if (!s.source.Connect(picture, &why)) {
    if (why.rfind("Video-mode", 0) == 0) {
      LUMOXA_ERROR(base, RESOURCE, SETTINGS, why);
    } else {
      LUMOXA_ERROR(base, RESOURCE, OPEN_READ, why);
    }
    return FALSE;
  }
  const StreamShape& shape = s.source.Shape();
  const auto coding = static_cast<int32_t>(picture.mode.colorCode);
  const auto width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
  s.info = info;
  s.shift = scale16 ? FramePacker::kFullRangeShift : 0;
  // Decided once for the whole stream. A format with one byte per pixel and a width of 642 has
  // camera rows of 642 bytes but a GStreamer stride of 644, so its frames take the way through
  // scratch.
  s.sameLayout = FramePacker::SameLayout(
      coding, width, static_cast<uint64_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)), s.shift);
  s.scratch.assign(s.sameLayout ? 0 : shape.slotBytes, 0);
  s.pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(s.pool);
  // A direct read gets room for a whole ring slot, which may be longer than the image; create cuts
  // the buffer back afterwards. If the image takes 307200 bytes and a slot 308000, the buffers
  // have 308000. The pool may grow as needed, since a maximum of 0 means no limit.
  const auto size = static_cast<guint>(
      std::max<gsize>(GST_VIDEO_INFO_SIZE(&info), s.sameLayout ? shape.slotBytes : 0));
  gst_buffer_pool_config_set_params(config, caps, size, kMinPoolBuffers, 0);
  // set_config takes ownership of the structure even when it fails, so config is not freed here.
  // On failure the camera is disconnected too, or it would stay connected with no buffers to fill.
  if (!gst_buffer_pool_set_config(s.pool, config) || !gst_buffer_pool_set_active(s.pool, TRUE)) {
    s.source.Disconnect();
    DropPool(s);
    LUMOXA_ERROR(base, RESOURCE, NO_SPACE_LEFT, "no buffers for the frames");
    return FALSE;
  }
  GST_INFO_OBJECT(base, "connected: %" GST_PTR_FORMAT ", %d ring slots of %u bytes, %s", caps,
                  shape.slotCount, shape.slotBytes,
                  s.sameLayout ? "frames read straight into the buffers" : "frames laid out anew");
  return TRUE;
}

// GstBaseSrc calls this from another thread to get create out of its wait: NextFrame then reports
// kInterrupted and create returns FLUSHING.
gboolean lumoxa_src_unlock(GstBaseSrc* base) {
  StateOf(base).source.SetInterrupted(true);
  return TRUE;
}

// Ends the interruption before streaming goes on; it is not cleared anywhere else in the element.
gboolean lumoxa_src_unlock_stop(GstBaseSrc* base) {
  StateOf(base).source.SetInterrupted(false);
  return TRUE;
}

gboolean lumoxa_src_query(GstBaseSrc* base, GstQuery* query) {
  State& s = StateOf(base);
  const int64_t periodNs = s.source.FramePeriodNs();
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && s.source.IsConnected() && periodNs > 0) {
    // A frame is stamped when it has arrived, a period after it began; a
    // live source may hand out a few frames behind the newest.
    const auto period = static_cast<GstClockTime>(periodNs);
    // The minimum is one period and the maximum adds the backlog: at 40 ms a frame, a backlog of 3
    // would give 40 ms and 160 ms. Before the stream is connected there is no period to report,
    // and the parent answers.
    gst_query_set_latency(query, TRUE, period,
                          period * static_cast<GstClockTime>(SourceCamera::kMaxBacklog + 1));
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(lumoxa_src_parent_class)->query(base, query);
}

// Produces one buffer: acquire, map, read, lay out if needed, unmap, stamp. The buffer belongs to
// this function until *out is set, so a failure after the acquire has to unref it.
GstFlowReturn lumoxa_src_create(GstPushSrc* push, GstBuffer** out) {
  State& s = StateOf(push);
  if (s.pool == nullptr) {
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstBuffer* buffer = nullptr;
  const GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(s.pool, &buffer, nullptr);
  if (acquired != GST_FLOW_OK) {
    return acquired;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    LUMOXA_ERROR(push, RESOURCE, READ, "a buffer could not be written");
    return GST_FLOW_ERROR;
  }
  const StreamShape& shape = s.source.Shape();
  FrameInfo frame;
  std::string why;
  const SourceCamera::Next next =
      s.source.NextFrame(s.sameLayout ? map.data : s.scratch.data(), &frame, &why);
  bool packed = true;
  if (next == SourceCamera::Next::kFrame && !s.sameLayout) {
    packed = FramePacker::Pack(shape.geometry.colorCode, shape.geometry.width,
                               shape.geometry.height, s.scratch.data(), s.scratch.size(), map.data,
                               static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&s.info, 0)),
                               map.size, s.shift);
  }
  gst_buffer_unmap(buffer, &map);
  // An interruption is a normal way out and posts no error. A failed Pack gives no reason of its
  // own, hence the fixed text in place of why.
  if (next != SourceCamera::Next::kFrame || !packed) {
    gst_buffer_unref(buffer);
    if (next == SourceCamera::Next::kInterrupted) {
      return GST_FLOW_FLUSHING;
    }
    LUMOXA_ERROR(push, RESOURCE, READ,
                 packed ? why : std::string("the camera's frame does not hold its image"));
    return GST_FLOW_ERROR;
  }
  // Leaves just the image visible; the rest of a buffer sized for a whole slot would otherwise go
  // downstream as picture data.
  gst_buffer_resize(buffer, 0, static_cast<gssize>(GST_VIDEO_INFO_SIZE(&s.info)));

  // The pipeline clock's time when the frame arrived: the clock now, less
  // how long ago the frame came back by the steady clock.
  const auto duration =
      static_cast<GstClockTime>(shape.framePeriodMs * static_cast<double>(GST_MSECOND));
  GstClockTime timestamp = GST_CLOCK_TIME_NONE;
  // An element without a clock leaves the timestamp at NONE.
  if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(push)); clock != nullptr) {
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime baseTime = gst_element_get_base_time(GST_ELEMENT(push));
    gst_object_unref(clock);
    const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const auto ago =
        static_cast<GstClockTime>(std::max<int64_t>(nowUs - frame.arrivalUs, 0)) * GST_USECOND;
    // Buffer times count from the base time. With the clock at 15 s, a base time of 10 s and a
    // frame that came 40 ms ago, the result is 4.96 s. A frame from before the base time gets 0,
    // because the unsigned subtraction would wrap around.
    timestamp = now > baseTime + ago ? now - baseTime - ago : 0;
  }
  GST_BUFFER_PTS(buffer) = timestamp;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = duration;
  // Frame numbers count from 1 and offsets from 0, so frame 5 spans 4 to 5.
  GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(frame.number - 1);
  GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(frame.number);
  if (frame.discont) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  ++s.delivered;
  if (frame.dropped > 0) {
    // fetch_add returns the old total, so the new one needs the sum again: 5 lost before and 3 now
    // give 8.
    const uint64_t dropped = s.dropped.fetch_add(static_cast<uint64_t>(frame.dropped)) +
                             static_cast<uint64_t>(frame.dropped);
    GST_WARNING_OBJECT(push,
                       "%" G_GINT64_FORMAT " frames dropped before frame %" G_GINT64_FORMAT
                       " (%" G_GUINT64_FORMAT " in all)",
                       frame.dropped, frame.number, dropped);
    // Reports the loss to the application. Running and stream time are left unknown; the
    // statistics are in buffers, and the delivered count already includes this one.
    GstMessage* qos = gst_message_new_qos(GST_OBJECT(push), TRUE, GST_CLOCK_TIME_NONE,
                                          GST_CLOCK_TIME_NONE, timestamp, duration);
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, s.delivered, dropped);
    gst_element_post_message(GST_ELEMENT(push), qos);
  }
  *out = buffer;
  return GST_FLOW_OK;
}

// The resync comes before the parent's transition, because the base class lets a live source
// create buffers again as part of it.
GstStateChangeReturn lumoxa_src_change_state(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
    // Frames that came while paused are not handed out late.
    StateOf(element).source.Resync();
  }
  return GST_ELEMENT_CLASS(lumoxa_src_parent_class)->change_state(element, transition);
}

// For texts that set_property also sends to an open camera, hence mutable while playing.
// G_PARAM_STATIC_STRINGS makes GObject keep the pointers without copying, so name and blurb must
// stay valid for good.
GParamSpec* StringProperty(const char* name, const char* blurb) {
  return g_param_spec_string(name, name, blurb, nullptr,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                      GST_PARAM_MUTABLE_PLAYING));
}

// For properties that are read only at start or when caps are set. The flag tells applications to
// change them in READY or below; set_property itself stores a value in whatever state the element
// is.
constexpr GParamFlags kReadyFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

}  // namespace

static void lumoxa_src_class_init(LumoxaSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);

  object->set_property = lumoxa_src_set_property;
  object->get_property = lumoxa_src_get_property;
  object->finalize = lumoxa_src_finalize;

  g_object_class_install_property(
      object, kPropDriver,
      g_param_spec_string("driver", "driver",
                          "Bus driver backend: sim (the simulated bus) or linux (the kernel's "
                          "FireWire devices); unset: LUMOXA_DRIVER, else as the programs choose",
                          nullptr, kReadyFlags));
  g_object_class_install_property(
      object, kPropSim,
      g_param_spec_string("sim", "sim",
                          "The simulator's option string (as --sim); unset: LUMOXA_SIM", nullptr,
                          kReadyFlags));
  g_object_class_install_property(
      object, kPropCamera,
      g_param_spec_uint("camera", "camera", "Index of the camera on the bus", 0, 63, 0,
                        kReadyFlags));
  g_object_class_install_property(
      object, kPropSpeed,
      g_param_spec_uint("speed", "speed", "Bus speed in Mbit/s: 100, 200 or 400", 100, 400,
                        kDefaultSpeed, kReadyFlags));
  g_object_class_install_property(
      object, kPropBufferRate,
      g_param_spec_int("buffer-rate", "buffer-rate",
                       "With ring-slots=0: the ring's share of the free memory, (value + 1) x 10 "
                       "percent, at most 600 MiB",
                       0, kMaxBufferRate, kDefaultBufferRate, kReadyFlags));
  g_object_class_install_property(
      object, kPropRingSlots,
      g_param_spec_uint("ring-slots", "ring-slots",
                        "Frame slots of the camera's ring (at least 6); 0: as the viewer sizes "
                        "it from buffer-rate",
                        0, kMaxRingSlots, kDefaultRingSlots, kReadyFlags));
  g_object_class_install_property(
      object, kPropPacketMode,
      g_param_spec_boolean("packet-mode", "packet-mode",
                           "The driver receives packet by packet instead of as one stream", FALSE,
                           kReadyFlags));
  g_object_class_install_property(
      object, kPropSySync,
      g_param_spec_boolean("sy-sync", "sy-sync", "Frames start at the packet whose sy field is 1",
                           TRUE, kReadyFlags));
  g_object_class_install_property(
      object, kPropScale16Bit,
      g_param_spec_boolean("scale-16bit", "scale-16bit",
                           "Mono 16 and RGB 16: move the camera's 10 significant bits to the top "
                           "of each 16-bit sample, as GRAY16_BE and RGBA64_BE mean them; false: "
                           "the camera's bytes unchanged",
                           TRUE, kReadyFlags));
  g_object_class_install_property(
      object, kPropFormat7Left,
      g_param_spec_uint("format7-left", "format7-left",
                        "Left edge of a Format_7 region (its size comes from the caps)", 0,
                        kMaxRegion, 0, kReadyFlags));
  g_object_class_install_property(
      object, kPropFormat7Top,
      g_param_spec_uint("format7-top", "format7-top", "Top edge of a Format_7 region", 0,
                        kMaxRegion, 0, kReadyFlags));
  g_object_class_install_property(
      object, kPropPacketSize,
      g_param_spec_uint("packet-size", "packet-size",
                        "Bytes per packet of a Format_7 mode (0: the largest the camera allows); "
                        "the frame rate follows from it",
                        0, kMaxRegion, 0, kReadyFlags));
  g_object_class_install_property(
      object, kPropRegister,
      StringProperty("register",
                     "Command register writes OFFSET=VALUE[,...] (hex), before "
                     "streaming and whenever set"));
  g_object_class_install_property(
      object, kPropVendor,
      StringProperty("vendor",
                     "Vendor register writes OFFSET=VALUE[,...] (hex; 0xDC=0x82000000 "
                     "shows the colour bars), before streaming and whenever set"));
  g_object_class_install_property(
      object, kPropDroppedFrames,
      g_param_spec_uint64("dropped-frames", "dropped-frames",
                          "Frames lost since the start (the ring overtook them, or the driver "
                          "had no read pending)",
                          0, G_MAXUINT64, 0,
                          static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  for (int32_t f = 0; f < kFeatureCount; ++f) {
    const std::string blurb = std::string("The camera's ") + CameraSettingText::FeatureName(f) +
                              ": a value" + (f == 3 ? " or U/B,V/R" : "") +
                              ", auto, one-push, on or off; unset: as the camera has it";
    // The blurb is built in a local string that is gone after each pass, while
    // G_PARAM_STATIC_STRINGS keeps only the pointer; interning gives it a copy that lasts as long
    // as the process.
    g_object_class_install_property(
        object, kPropFirstFeature + static_cast<guint>(f),
        g_param_spec_string(CameraSettingText::PropertyName(f), CameraSettingText::PropertyName(f),
                            g_intern_string(blurb.c_str()), nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_PLAYING)));
  }

  gst_element_class_set_static_metadata(
      element, "Lumoxa camera source", "Source/Video",
      "The frames of an IIDC 1394 camera (the Lumoxa), over the simulated bus or the kernel's "
      "FireWire devices",
      "LumoxaView");
  GstCaps* templ = CameraCaps::Template();
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, templ));
  // The pad template holds its own reference to the caps, so the one from Template() is given
  // back.
  gst_caps_unref(templ);
  element->change_state = lumoxa_src_change_state;

  base->start = lumoxa_src_start;
  base->stop = lumoxa_src_stop;
  base->get_caps = lumoxa_src_get_caps;
  base->fixate = lumoxa_src_fixate;
  base->negotiate = lumoxa_src_negotiate;
  base->set_caps = lumoxa_src_set_caps;
  base->unlock = lumoxa_src_unlock;
  base->unlock_stop = lumoxa_src_unlock_stop;
  base->query = lumoxa_src_query;
  push->create = lumoxa_src_create;

  GST_DEBUG_CATEGORY_INIT(lumoxa_src_debug, "lumoxasrc", 0, "Lumoxa camera source");
}

// A live source produces nothing in PAUSED, and the base class reports that to the pipeline as
// NO_PREROLL. The time format matches the clock-based timestamps that create writes.
static void lumoxa_src_init(LumoxaSrc* self) {
  self->state = new State();
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

// Rank NONE keeps autoplugging from picking the camera; a pipeline has to name the element.
gboolean lumoxa_src_register(GstPlugin* plugin) {
  return gst_element_register(plugin, "lumoxasrc", GST_RANK_NONE, LUMOXA_TYPE_SRC);
}
