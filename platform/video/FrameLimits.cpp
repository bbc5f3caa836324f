// Limits on a movie's frames: their size, and the memory they need, checked as a decoder is
// told the size and before it allocates a frame of it.
#include "video/FrameLimits.h"

#include "graphics/ofRenderer.h"
#include "utils/ofHandOver.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

const char* const kFramesRefused = "ofVideoPlayer-frames-refused";

namespace {

// A frame may hold as many pixels as the largest picture that H.264 and HEVC define (their
// level 6.2: 35,651,584, such as 8192 x 4352), so that 8K from any camera fits, and each
// side may be as long as a picture's. At this budget a frame is 107 MB as RGB, and the
// frames in flight take well over a gigabyte.
constexpr int64_t kMostPixels = int64_t(8192) * 4352;

// Frames a playing movie holds at once, counted as RGB frames of its size: the decoder's
// references and the frames its threads work on (in its own format), the one waiting for
// the converters, theirs, the sink's and the player's three. Frames of more than 8 bits a
// sample take twice the bytes in the decoder and its first converter, and count twice.
// With room to spare over what the decoders here take at 4K, from being told the size to
// playing, with a decoder of up to four threads. A decoder's further threads each hold one
// frame more, in its own format (half an RGB frame at 4:2:0).
constexpr int64_t kFramesInFlight = 16;
constexpr int64_t kThreadsCounted = 4;
// Beside the frames, the decoder's buffers of compressed data and its library's own.
constexpr int64_t kDecoderRoom = int64_t(64) << 20;
// Threads of a pipeline beside the decoder's and the converter's: its queues, demuxer,
// parser, sinks and clock.
constexpr int64_t kPipelineThreads = 8;

// The decoder's threads: as many as the processors online, and one more, as the software
// decoders take them when left to choose.
int64_t decoderThreads() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return std::clamp<int64_t>(online > 0 ? online + 1 : 2, 2, 64);
}

// The address space each thread's stack takes.
int64_t stackSize() {
    rlimit limit{};
    constexpr int64_t kDefault = int64_t(8) << 20;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kDefault;
    return std::min<int64_t>(int64_t(limit.rlim_cur), kDefault);
}

// What every movie needs however small its frames: the decoder's room and every thread's
// stack (a thread that cannot have its stack is not started, and the decoder fails).
int64_t movieRoom() {
    const int64_t threads = decoderThreads() + int64_t(std::max(1u, g_get_num_processors())) + kPipelineThreads;
    return kDecoderRoom + threads * stackSize();
}

// What the movies let through lately will take at most, of any pipeline still alive: the
// memory left is only what none of them has been promised. A promise counts in full until
// its movie has run steadily for a while, whatever part of it is in use by then (and so
// counted twice, in what the process holds): it cannot be told which part that is, and
// counting short is what ends the process. Once the movie runs steadily, what it holds is
// in what the process holds, and its promise is withdrawn.
std::atomic<int64_t> gPromised{0};
// Frames through the video sink after which a movie's frames in flight are all there.
constexpr int kSteadyAfter = 48;

// A value in kB from a /proc file of "Name:   value kB" lines, or -1.
int64_t procKiB(const char* file, const char* name) {
    std::FILE* f = std::fopen(file, "re");
    if (f == nullptr) return -1;
    const size_t length = std::strlen(name);
    int64_t value = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            long long kib = -1;
            if (std::sscanf(line + length + 1, "%lld", &kib) == 1) value = kib;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// What the process may still take: the room its address-space limit leaves, and the memory
// the machine has available, whichever is less.
int64_t roomLeft() {
    int64_t room = std::numeric_limits<int64_t>::max();
    rlimit limit{};
    const int64_t mapped = procKiB("/proc/self/status", "VmSize");
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && mapped >= 0)
        room = int64_t(limit.rlim_cur) - mapped * 1024;
    const int64_t available = procKiB("/proc/meminfo", "MemAvailable");
    if (available >= 0) room = std::min(room, available * 1024);
    return room;
}

int64_t framesNeed(int64_t pixels, bool deep) {
    const int64_t moreThreads = std::max<int64_t>(0, decoderThreads() - kThreadsCounted);
    return (pixels * 3 * kFramesInFlight + pixels * 3 / 2 * moreThreads) * (deep ? 2 : 1);
}

// Whether the stream's samples have more than 8 bits: as a parser tells a decoder, or as
// decoded frames' format says.
bool deepSamples(const GstStructure* s) {
    guint bits = 8;
    if (gst_structure_get_uint(s, "bit-depth-luma", &bits)) return bits > 8;
    const gchar* format = gst_structure_get_string(s, "format");
    if (!gst_structure_has_name(s, "video/x-raw") || format == nullptr) return false;
    const GstVideoFormatInfo* info = gst_video_format_get_info(gst_video_format_from_string(format));
    return info != nullptr && GST_VIDEO_FORMAT_INFO_DEPTH(info, 0) > 8;
}

// A movie of w x h frames (0 x 0: of the smallest), as it counts against what is left.
int64_t movieNeed(int64_t w, int64_t h, bool deep) { return movieRoom() + framesNeed(w * h, deep); }

// What is left that no movie has been promised.
int64_t roomUnpromised() { return roomLeft() - gPromised.load(); }

std::string notEnoughMemory(int64_t w, int64_t h) {
    return "not enough memory for a " + std::to_string(w) + " x " + std::to_string(h) + " movie";
}

// What one pipeline has let through, shared by the probes on its decoders and its sink;
// what it still has promised is withdrawn when it runs steadily, or with the last probe.
struct Accepted {
    std::mutex mutex;
    int64_t need = 0;         // of the largest frames let through so far
    int64_t outstanding = 0;  // of that, still promised
    int framesSince = 0;      // through the video sink since the last promise
    ~Accepted() { gPromised -= outstanding; }

    // With the lock held.
    void withdraw() {
        gPromised -= outstanding;
        outstanding = 0;
    }
};

// Why frames of w x h cannot be let through, or "": the size, then the memory that frames
// larger than those already let through need beyond theirs.
std::string refusal(Accepted& accepted, int64_t w, int64_t h, bool deep) {
    std::string why = frameSizeProblem(w, h);
    if (!why.empty()) return why;
    std::lock_guard<std::mutex> lock(accepted.mutex);
    const int64_t need = movieNeed(w, h, deep);
    if (need <= accepted.need) return "";
    const int64_t more = need - accepted.need;
    // One promise at a time, so that two movies are not both promised the same room.
    static std::mutex promising;
    std::lock_guard<std::mutex> one(promising);
    if (more > roomUnpromised()) return notEnoughMemory(w, h);
    gPromised += more;
    accepted.outstanding += more;
    accepted.need = need;
    accepted.framesSince = 0;
    return "";
}

// A reference to a pipeline's Accepted for a GLib callback's data, and its release: made on
// the loop thread, let go on whichever thread ends the callback's life.
gpointer holdAccepted(const std::shared_ptr<Accepted>& accepted) {
    auto* held = new std::shared_ptr<Accepted>(accepted);
    ofHandOver();
    return held;
}

void releaseAccepted(gpointer held) {
    ofHandOver();
    delete static_cast<std::shared_ptr<Accepted>*>(held);
}

const char* const kAcceptedKey = "ofVideoPlayer-frames-accepted";

GstPadProbeReturn countFrames(GstPad*, GstPadProbeInfo*, gpointer data) {
    ofHandOverScope handOver;
    auto& accepted = **static_cast<std::shared_ptr<Accepted>*>(data);
    std::lock_guard<std::mutex> lock(accepted.mutex);
    if (accepted.outstanding > 0 && ++accepted.framesSince >= kSteadyAfter) accepted.withdraw();
    return GST_PAD_PROBE_OK;
}

// What one pad's probe holds: the pipeline's sizes, and whether it has refused yet. Asked
// on whichever thread sends the pad its caps.
struct PadCheck {
    std::shared_ptr<Accepted> accepted;
    std::atomic<bool> told{false};  // its refusal is on the bus
};

// On the streaming thread that is about to tell the pad its caps: a pad asked whether it
// accepts caps it refuses makes those caps fail with not-negotiated, so the element that
// sent them stops. Caps without a size (compressed streams whose container does not say
// it) pass: the decoded frames' caps tell it.
GstPadProbeReturn checkCaps(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_query_parse_accept_caps(query, &caps);
    int w = 0, h = 0;
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (s == nullptr || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h))
        return GST_PAD_PROBE_OK;
    ofHandOverScope handOver;
    auto* check = static_cast<PadCheck*>(data);
    const std::string why = refusal(*check->accepted, w, h, deepSamples(s));
    if (why.empty()) return GST_PAD_PROBE_OK;
    GstElement* element = check->told.exchange(true) ? nullptr : gst_pad_get_parent_element(pad);
    if (element != nullptr) {
        GstStructure* refused = gst_structure_new(kFramesRefused, "reason", G_TYPE_STRING, why.c_str(), nullptr);
        gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), refused));
        gst_object_unref(element);
    }
    gst_query_set_accept_caps_result(query, FALSE);
    return GST_PAD_PROBE_HANDLED;
}

void watchCaps(GstPad* pad, const std::shared_ptr<Accepted>& accepted) {
    auto* check = new PadCheck{accepted, {}};
    ofHandOver();
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, checkCaps, check, [](gpointer c) {
        ofHandOver();
        delete static_cast<PadCheck*>(c);
    });
}

bool isPictureDecoder(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass != nullptr && std::strstr(klass, "Decoder") != nullptr &&
           (std::strstr(klass, "Video") != nullptr || std::strstr(klass, "Image") != nullptr);
}

// As each element is added, before any data reaches it.
void onElementSetup(GstElement*, GstElement* element, gpointer data) {
    if (!isPictureDecoder(element)) return;
    GstPad* in = gst_element_get_static_pad(element, "sink");
    if (in == nullptr) return;
    {
        ofHandOverScope handOver;
        watchCaps(in, *static_cast<std::shared_ptr<Accepted>*>(data));
    }
    gst_object_unref(in);
}

}  // namespace

std::string memoryProblem(int64_t w, int64_t h, bool deep) {
    const bool sized = w > 0 && h > 0;
    if (sized && !frameSizeProblem(w, h).empty()) return "";
    if (movieNeed(sized ? w : 0, sized ? h : 0, deep) <= roomUnpromised()) return "";
    return sized ? notEnoughMemory(w, h) : "not enough memory for a movie";
}

std::string frameSizeProblem(int64_t w, int64_t h) {
    const int64_t longest = ofRenderer::get().longestPictureSide();
    if (w * h <= kMostPixels && w <= longest && h <= longest) return "";
    return std::to_string(w) + " x " + std::to_string(h) + " pixels is more than a movie frame may have here (" +
           std::to_string(kMostPixels) + " pixels, " + std::to_string(longest) + " on a side)";
}

void limitFrames(GstElement* playbin, GstPad* videoIn) {
    auto accepted = std::make_shared<Accepted>();
    g_object_set_data_full(G_OBJECT(playbin), kAcceptedKey, holdAccepted(accepted), releaseAccepted);
    watchCaps(videoIn, accepted);
    gst_pad_add_probe(videoIn, GST_PAD_PROBE_TYPE_BUFFER, countFrames, holdAccepted(accepted), releaseAccepted);
    g_signal_connect_data(playbin, "element-setup", G_CALLBACK(onElementSetup), holdAccepted(accepted),
                          [](gpointer held, GClosure*) { releaseAccepted(held); }, GConnectFlags(0));
}

void forgetFramePromise(GstElement* playbin) {
    auto* held = static_cast<std::shared_ptr<Accepted>*>(g_object_get_data(G_OBJECT(playbin), kAcceptedKey));
    if (held == nullptr) return;
    Accepted& accepted = **held;
    std::lock_guard<std::mutex> lock(accepted.mutex);
    accepted.withdraw();
    accepted.need = 0;
}
