// The movies' sound: which sink a new pipeline gets, real or silent. The sound server is
// asked on a thread of its own, so a server that accepts connections and never answers
// cannot hold the loop.
#include "video/SoundOutput.h"

#include "video/MoviePipeline.h"
#include "utils/ofHooks.h"
#include "utils/ofLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const kModule = "ofVideoPlayer";
using Clock = std::chrono::steady_clock;

// How long a load waits for the check it started. A server or device that answers at all
// answers within milliseconds; one that does not must not hold the picture.
constexpr std::chrono::milliseconds kAnswerBound{250};
// A check unanswered for this long waits for a server that does not answer. One that is
// merely late, on a busy machine, is not worth a warning: its load just went silent.
constexpr std::chrono::milliseconds kUnansweredAfter{1000};

// The largest gap in the sound that the sink closes up rather than plays as silence.
constexpr GstClockTime kLargestClosedGap = 10 * GST_MSECOND;

// pulsesink shares one connection among all its sinks of one client name. The check's own
// name makes it connect anew and hear from the server now, not from a connection that a
// playing movie opened before the server stalled.
const char* const kCheckClientName = "Corvane sound check";

enum class Output { none, pulse, alsa };

// What the log last said about sound.
enum class Told { nothing, sound, noDevice, noAnswer, lost };

struct SoundCheck {
    std::mutex mutex;
    std::condition_variable finished;
    bool inFlight = false;        // a check is still waiting for its answer
    Clock::time_point startedAt;  // of the last check
    Output found = Output::none;  // what the last check that ended found
    unsigned returns = 0;         // checks that found sound where the one before found none
    // A load gave up waiting; the frame hook tells whether the server answers at all.
    std::atomic<bool> unanswered{false};
    // The check in flight reached a server's socket: if it is slow, the server is not
    // answering; if not, the machine is only busy.
    bool reached = false;
    Told told = Told::nothing;    // the loop thread's alone
};

// Never destroyed: a check stuck on a stalled server may still end after main() has.
SoundCheck& soundCheck() {
    static SoundCheck* check = new SoundCheck;
    return *check;
}

GstElement* makeHeld(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    return element ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr;
}

// READY is where an audio sink connects to its server or opens its device; the check
// lets go at once, so the movie's own sink can take the device.
bool answers(GstElement* sink) {
    if (sink == nullptr) return false;
    const bool answered = gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(sink, GST_STATE_NULL);
    return answered;
}

// Whether a socket listens where libpulse looks for its server: the addresses PULSE_SERVER
// lists, else the user's runtime folder and the system-wide socket. A stalled server's
// socket still takes connections; where nothing listens, no server is set up. Servers
// given by a host name are taken to be set up.
bool serverListening() {
    std::vector<std::string> addresses;
    if (const char* listed = std::getenv("PULSE_SERVER"); listed != nullptr && *listed != '\0') {
        std::istringstream words(listed);
        for (std::string word; words >> word;) addresses.push_back(word);
    } else {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) addresses.push_back(std::string(runtime) + "/pulse/native");
        addresses.push_back("/run/user/" + std::to_string(getuid()) + "/pulse/native");
        addresses.push_back("/var/run/pulse/native");
    }
    for (std::string address : addresses) {
        if (!address.empty() && address.front() == '{') address.erase(0, address.find('}') + 1);  // a machine id
        if (address.rfind("unix:", 0) == 0) address.erase(0, 5);
        if (address.empty() || address.front() != '/') return true;
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (address.size() >= sizeof where.sun_path) continue;
        std::memcpy(where.sun_path, address.c_str(), address.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool listening = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        close(fd);
        if (listening) return true;
    }
    return false;
}

// On the check's thread, which waits as long as a stalled server makes it. ALSA is asked
// only when no PulseAudio-protocol server answers: where one runs, it holds the device.
void check(GstElement* pulse, GstElement* alsa) {
    const bool listening = serverListening();
    {
        SoundCheck& state = soundCheck();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.reached = listening;
    }
    Output found = answers(pulse) ? Output::pulse : answers(alsa) ? Output::alsa : Output::none;
    for (GstElement* sink : {pulse, alsa})
        if (sink) gst_object_unref(sink);
    SoundCheck& state = soundCheck();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (found != Output::none && state.found == Output::none) ++state.returns;
    state.found = found;
    state.inFlight = false;
    state.finished.notify_all();
}

// Starts a check with the lock held; false when no thread could be made. The sinks are
// made here: loading their plugins asks no server.
bool startCheck(SoundCheck& state) {
    GstElement* pulse = makeHeld("pulsesink");
    if (pulse) g_object_set(pulse, "client-name", kCheckClientName, nullptr);
    GstElement* alsa = makeHeld("alsasink");
    try {
        std::thread(check, pulse, alsa).detach();
    } catch (const std::system_error&) {
        for (GstElement* sink : {pulse, alsa})
            if (sink) gst_object_unref(sink);
        return false;
    }
    state.inFlight = true;
    state.reached = false;
    state.startedAt = Clock::now();
    return true;
}

// One line for each change the user hears: sound missing at the start or gone, a server
// that does not answer, sound back. Silence that only changes its reason goes unsaid.
void tell(Told now) {
    Told& told = soundCheck().told;
    const Told before = told;
    if (now == before) return;
    told = now;
    switch (now) {
    case Told::sound:
        if (before != Told::nothing) ofLogNotice(kModule, "sound is back: movies play with sound again");
        break;
    case Told::noDevice:
        if (before == Told::nothing || before == Told::sound)
            ofLogNotice(kModule, "no sound device found: movies play silently");
        break;
    case Told::noAnswer:
        ofLogWarning(kModule, "the sound server does not answer: movies play silently until it does");
        break;
    case Told::nothing:
    case Told::lost:
        break;
    }
}

// With the lock held: the check in flight reached a server's socket and has waited long
// enough since to call the server stalled.
bool unansweredLong(const SoundCheck& state) {
    return state.inFlight && state.reached && Clock::now() - state.startedAt >= kUnansweredAfter;
}

// Once a frame: what a check that a load gave up waiting for found, once it is known: a
// server that does not answer, or the check's own answer. Takes no lock that is held for
// long, and waits for nothing.
void tellWhenUnanswered() {
    SoundCheck& state = soundCheck();
    if (!state.unanswered.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock() || (state.inFlight && !unansweredLong(state))) return;
    const bool stalled = state.inFlight;
    const Output found = state.found;
    state.unanswered = false;
    lock.unlock();
    tell(stalled ? Told::noAnswer : found == Output::none ? Told::noDevice : Told::sound);
}

// What answers for a load now, asked by a check that this load starts and waits for
// briefly. A check still in flight means the server has not answered for a while: the
// load neither waits nor starts another, so a stalled server holds one thread at most.
Output answeringOutput() {
    static std::once_flag hooked;
    std::call_once(hooked, [] { ofAddFrameHook(tellWhenUnanswered); });
    SoundCheck& state = soundCheck();
    std::unique_lock<std::mutex> lock(state.mutex);
    const bool answered = !state.inFlight && startCheck(state) &&
                          state.finished.wait_for(lock, kAnswerBound, [&] { return !state.inFlight; });
    const Output found = answered ? state.found : Output::none;
    const bool stalled = unansweredLong(state);
    if (state.inFlight && !stalled) state.unanswered = true;
    lock.unlock();
    if (stalled || answered) tell(stalled ? Told::noAnswer : found == Output::none ? Told::noDevice : Told::sound);
    return found;
}

// How often movies that play silently for want of sound have it looked for again.
constexpr std::chrono::seconds kRecheckEvery{3};

// "Sink/Audio" and the like: an audio sink, or a bin standing for one.
bool isAudioSink(GstObject* object) {
    if (!GST_IS_ELEMENT(object)) return false;
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass != nullptr && std::strstr(klass, "Sink") != nullptr && std::strstr(klass, "Audio") != nullptr;
}

}  // namespace

GstElement* makeSilentAudioSink(bool clockSync) {
    GstElement* silent = gst_element_factory_make("fakesink", nullptr);
    if (silent) g_object_set(silent, "sync", clockSync ? TRUE : FALSE, nullptr);
    return silent;
}

bool isSilentAudioSink(GstElement* sink) {
    GstElementFactory* factory = sink ? gst_element_get_factory(sink) : nullptr;
    return factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "fakesink") == 0;
}

GstElement* makeAudioSink(bool clockSync) {
    if (!clockSync) return makeSilentAudioSink(false);
    GstElement* sink = nullptr;
    switch (answeringOutput()) {
    case Output::pulse:
        sink = gst_element_factory_make("pulsesink", nullptr);
        // pulsesink shares one connection among its sinks of one client name, and keeps a
        // dead server's while any sink that used it is still stopping: a server that came
        // back is reached under a name of its own.
        if (sink) {
            const unsigned returned = soundReturns();
            const std::string name = returned == 0 ? "Corvane" : "Corvane (sound back " + std::to_string(returned) + ")";
            g_object_set(sink, "client-name", name.c_str(), nullptr);
        }
        break;
    case Output::alsa:
        sink = gst_element_factory_make("alsasink", nullptr);
        break;
    case Output::none:
        break;
    }
    if (sink == nullptr) return makeSilentAudioSink(true);
    // A sound track a little shorter than the picture leaves a gap before the next round.
    // The sink would close up such a gap, playing the next round early, for up to a second
    // before it gave in; with rounds shorter than that, the sound would slide away from the
    // picture round after round. Gaps over a few milliseconds are kept as silence at once.
    g_object_set(sink, "discont-wait", guint64(0), "alignment-threshold", guint64(kLargestClosedGap), nullptr);
    return sink;
}

void forgetSound() {
    SoundCheck& state = soundCheck();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.found = Output::none;
}

unsigned soundReturns() {
    SoundCheck& state = soundCheck();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.returns;
}

bool soundIsBack(unsigned& seen) {
    SoundCheck& state = soundCheck();
    std::unique_lock<std::mutex> lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (state.returns != seen && state.found != Output::none) {
        seen = state.returns;
        lock.unlock();
        tell(Told::sound);
        return true;
    }
    static Clock::time_point lastRecheck;
    const auto now = Clock::now();
    if (!state.inFlight && now - lastRecheck >= kRecheckEvery) {
        lastRecheck = now;
        startCheck(state);
    }
    return false;
}

bool isSoundFailure(GstMessage* error) {
    if (error == nullptr || GST_MESSAGE_TYPE(error) != GST_MESSAGE_ERROR || GST_MESSAGE_SRC(error) == nullptr)
        return false;
    // Up through the parents, each held while it is looked at.
    GstObject* object = GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(error)));
    bool audio = false;
    while (object != nullptr && !audio) {
        audio = isAudioSink(object);
        GstObject* parent = gst_object_get_parent(object);
        gst_object_unref(object);
        object = parent;
    }
    if (object) gst_object_unref(object);
    return audio;
}

void reportSoundLost(GstMessage* error) {
    forgetSound();
    Told& told = soundCheck().told;
    if (told == Told::nothing || told == Told::sound)
        ofLogWarning(kModule, "sound lost (" + movieErrorText(error) +
                                  "): movies play silently until a sound device answers again");
    told = Told::lost;
}

bool stopWaitsForSound(GstElement* pipeline) {
    GstElement* audio = nullptr;
    if (pipeline != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(pipeline), "audio-sink"))
        g_object_get(pipeline, "audio-sink", &audio, nullptr);
    const bool real = audio != nullptr && isAudioSink(GST_OBJECT(audio));
    if (audio) gst_object_unref(audio);
    return real && answeringOutput() == Output::none;
}
