// What a PulseAudio server plays, recorded from a sink's monitor inside the benchmark: the
// onset of every beep, on the clock of std::chrono::steady_clock, so that it can be set
// beside the times at which frames reached the screen.
//
// pulsesrc stamps each buffer by the count of samples before it (no slaving to the
// pipeline's clock: slaved by skew, the stamps wander by up to half the ring buffer when the
// machine is busy). A null sink plays its samples at its nominal rate on the monotonic
// clock, however late its thread runs, so the count keeps time, but from an unknown start.
// That start is found from the buffers' arrivals, which are never earlier than the last
// sample they hold was played: the stamps are shifted so that the promptest buffer arrived
// just as its last sample was played. The promptest arrivals of each ten seconds, alike
// throughout, show that the stamps held (a server that dropped samples would move them).
// Over minutes they do not quite: the server's count of samples drifts from the monotonic
// clock by a few ms a minute. So each onset is set by the promptest arrival of the ten
// seconds around it, which follows the monotonic clock.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class BeepRecorder {
public:
    using Clock = std::chrono::steady_clock;

    // Onsets: a sample at least a tenth of full scale after this long below it.
    static constexpr double kThreshold = 0.1;
    static constexpr double kQuietSeconds = 0.2;

    // `server`: the server's address; `device`: the source to record, such as a null sink's
    // monitor. Room for `seconds` of beeps and buffers: nothing grows while recording.
    BeepRecorder(const std::string& server, const std::string& device, double seconds)
        : server(server), device(device) {
        onsetNs.reserve(size_t(seconds * 20) + 64);
        peaks.reserve(onsetNs.capacity());
        lags.reserve(size_t(seconds * 200) + 256);
    }

    ~BeepRecorder() { stop(); }
    BeepRecorder(const BeepRecorder&) = delete;
    BeepRecorder& operator=(const BeepRecorder&) = delete;

    // Starts recording and waits, bounded, for the first buffer. False with the reason.
    bool start(std::string& why) {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        GError* error = nullptr;
        pipeline = gst_parse_launch(
            "pulsesrc name=source ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink sync=false", &error);
        if (pipeline == nullptr) {
            why = std::string("cannot make the recording pipeline: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
            return false;
        }
        if (error) g_error_free(error);
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
        g_object_set(source, "server", server.c_str(), "device", device.c_str(), "client-name", "pacing_bench recorder",
                     "buffer-time", gint64(2000000), nullptr);
        gst_util_set_object_arg(G_OBJECT(source), "slave-method", "none");
        gst_object_unref(source);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (sample == nullptr) return GST_FLOW_EOS;
            static_cast<BeepRecorder*>(self)->take(sample);
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
        GstClock* system = gst_system_clock_obtain();
        GstClockType type = GST_CLOCK_TYPE_REALTIME;
        g_object_get(system, "clock-type", &type, nullptr);
        clockOffsetMs = (double(gst_clock_get_time(system)) - double(nowNs())) / 1e6;
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), system);
        gst_object_unref(system);
        if (type != GST_CLOCK_TYPE_MONOTONIC) {
            why = "GStreamer's system clock is not the monotonic clock";
            return false;
        }
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            why = "the recording did not start: " + busError();
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (buffers.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (buffers.load() == 0) {
            why = "no sound recorded within 10 s: " + busError();
            return false;
        }
        return true;
    }

    // Stops the recording; its streaming thread has ended when this returns.
    void stop() {
        if (pipeline == nullptr) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
        for (size_t i = 0; i < lags.size(); ++i) shift = i == 0 ? lags[i].lagNs : std::min(shift, lags[i].lagNs);
    }

    // After stop(): the onsets in seconds since `origin`, and what each beep peaked at.
    std::vector<double> onsets(Clock::time_point origin) const {
        const int64_t originNs = std::chrono::duration_cast<std::chrono::nanoseconds>(origin.time_since_epoch()).count();
        std::vector<double> seconds;
        for (int64_t ns : onsetNs) seconds.push_back(double(ns + shiftAround(ns) - originNs) / 1e9);
        return seconds;
    }
    const std::vector<double>& beepPeaks() const { return peaks; }
    // How long after its last sample was played each buffer arrived, in ms.
    std::vector<double> arrivalLagsMs() const {
        std::vector<double> ms;
        for (const Lag& lag : lags) ms.push_back(double(lag.lagNs - shiftNs()) / 1e6);
        return ms;
    }
    // How far apart the promptest arrivals of each ten seconds lie, after the first ten
    // (the server's start): when the stamps kept time, a few ms, or up to the sink's block
    // while a stream plays into it.
    double heldWithinMs() const {
        int64_t least = 0, most = 0;
        bool any = false;
        const int64_t window = 10 * int64_t(GST_SECOND);
        size_t i = 0;
        while (i < lags.size() && lags[i].endNs < lags.front().endNs + window) ++i;
        while (i < lags.size()) {
            int64_t prompt = lags[i].lagNs;
            for (const int64_t until = lags[i].endNs + window; i < lags.size() && lags[i].endNs < until; ++i)
                prompt = std::min(prompt, lags[i].lagNs);
            least = any ? std::min(least, prompt) : prompt;
            most = any ? std::max(most, prompt) : prompt;
            any = true;
        }
        return double(most - least) / 1e6;
    }
    // GStreamer's system clock less steady_clock, in ms, when recording started.
    double clockOffset() const { return clockOffsetMs; }
    int rate() const { return sampleRate; }
    long long bufferCount() const { return buffers.load(); }
    // Stamps missing, or more beeps or buffers than the room made for them.
    bool incomplete() const { return missed; }
    // Buffers whose stamp was over a millisecond away from the end of the one before: the
    // recording fell behind and lost samples (their time is skipped in the stamps).
    long long stampJumps() const { return jumps; }

private:
    // Buffer by buffer: the stamped end of its last sample, and how long after it it arrived.
    struct Lag {
        int64_t endNs, lagNs;
    };

    int64_t shiftNs() const { return shift; }

    // The promptest arrival among the buffers that end within five seconds of `ns`, or the
    // whole recording's when there are none.
    int64_t shiftAround(int64_t ns) const {
        const int64_t half = 5 * int64_t(GST_SECOND);
        auto from = std::lower_bound(lags.begin(), lags.end(), ns - half,
                                     [](const Lag& lag, int64_t at) { return lag.endNs < at; });
        bool any = false;
        int64_t least = 0;
        for (auto it = from; it != lags.end() && it->endNs <= ns + half; ++it) {
            least = any ? std::min(least, it->lagNs) : it->lagNs;
            any = true;
        }
        return any ? least : shift;
    }

    static int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

    std::string busError() {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        std::string text = "no error reported";
        if (message) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            text = error ? error->message : "?";
            if (error) g_error_free(error);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return text;
    }

    // On the recording's streaming thread; only this thread writes the record until stop().
    void take(GstSample* sample) {
        const int64_t arrived = nowNs();
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (sampleRate == 0) {
            const GstStructure* format = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            if (!gst_structure_get_int(format, "rate", &sampleRate) || sampleRate <= 0) sampleRate = 0;
        }
        if (buffer == nullptr || sampleRate == 0 || !GST_BUFFER_PTS_IS_VALID(buffer)) {
            missed = true;
            return;
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        const auto* samples = reinterpret_cast<const int16_t*>(map.data);
        const size_t count = map.size / sizeof(int16_t);
        const int64_t firstNs = int64_t(gst_element_get_base_time(pipeline) + GST_BUFFER_PTS(buffer));
        const int threshold = int(kThreshold * 32768);
        const long quietSamples = long(kQuietSeconds * sampleRate);
        for (size_t i = 0; i < count; ++i) {
            const int level = std::abs(int(samples[i]));
            if (level >= threshold) {
                if (sinceLoud >= quietSamples) {
                    if (onsetNs.size() < onsetNs.capacity()) {
                        onsetNs.push_back(firstNs + int64_t(i) * 1000000000 / sampleRate);
                        peaks.push_back(0);
                    } else {
                        missed = true;
                    }
                }
                sinceLoud = 0;
            } else {
                ++sinceLoud;
            }
            // The peak of the beep that began last, over its first 50 ms.
            if (!peaks.empty() && sinceOnset(firstNs, i) < 0.05)
                peaks.back() = std::max(peaks.back(), level / 32768.0);
        }
        const int64_t endNs = firstNs + int64_t(count) * 1000000000 / sampleRate;
        if (lastEndNs != 0 && std::abs(firstNs - lastEndNs) > 1000000) ++jumps;
        lastEndNs = endNs;
        if (lags.size() < lags.capacity())
            lags.push_back({endNs, arrived - endNs});
        else
            missed = true;
        gst_buffer_unmap(buffer, &map);
        buffers.fetch_add(1);
    }

    double sinceOnset(int64_t firstNs, size_t i) const {
        return double(firstNs + int64_t(i) * 1000000000 / sampleRate - onsetNs.back()) / 1e9;
    }

    std::string server, device;
    GstElement* pipeline = nullptr;
    double clockOffsetMs = 0;
    int sampleRate = 0;
    long sinceLoud = 1L << 40;  // the recording starts as if after a long quiet
    std::vector<int64_t> onsetNs;
    std::vector<double> peaks;
    std::vector<Lag> lags;
    int64_t shift = 0;  // what the stamps lack, found when the recording stops
    std::atomic<long long> buffers{0};
    bool missed = false;
    long long jumps = 0;
    int64_t lastEndNs = 0;
};
