// A movie on the clock. Loop rounds at kiosk scale, counted on the buffers' own timestamps
// at the sinks' pads: hundreds of rounds of short clips, silent, with sound as long as the
// picture, a little longer or shorter, and a sound bed much longer than the picture. And a
// process stopped for seconds while its movie plays, as a suspend would.
#include "Cases.h"
#include "Movies.h"
#include "Process.h"
#include "Rounds.h"
#include "utils/ofHandOver.h"
#include "video/ofVideoPlayer.h"
#include "video/ofVideoPlayerProbe.h"
#include "video/ofVideoPlayerTuning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// One round as one sink pad saw it: its segment and the running times of its buffers.
struct PadRound {
    GstClockTime start = GST_CLOCK_TIME_NONE;  // running time of the segment's start
    std::vector<GstClockTime> buffers;          // running time of each buffer's pts
    GstClockTime lastEnd = GST_CLOCK_TIME_NONE; // running time where the last buffer ends
};

// Everything one sink pad saw from the first round played on. A round begins with each
// segment whose seqnum differs from the one before (a seek's segments share its seqnum,
// whatever edits a stream is cut into).
struct PadRecord {
    std::mutex mutex;
    GstSegment segment;
    guint32 seqnum = 0;
    bool flushed = false;    // the flushing seek of play() has come through
    bool stopped = false;    // no more is recorded, whatever a streaming thread still brings
    std::vector<PadRound> rounds;
    gulong probe = 0;
    GstPad* pad = nullptr;

    size_t roundCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return rounds.size();
    }
};

GstPadProbeReturn record(GstPad*, GstPadProbeInfo* info, gpointer data) {
    ofHandOverScope handOver;  // the record was made on the test's thread
    auto* r = static_cast<std::shared_ptr<PadRecord>*>(data)->get();
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->stopped) return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        if (!r->flushed || r->rounds.empty()) return GST_PAD_PROBE_OK;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        PadRound& round = r->rounds.back();
        round.buffers.push_back(gst_segment_to_running_time(&r->segment, GST_FORMAT_TIME, pts));
        if (GST_BUFFER_DURATION_IS_VALID(buffer))
            round.lastEnd = gst_segment_to_running_time(&r->segment, GST_FORMAT_TIME, pts + GST_BUFFER_DURATION(buffer));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        r->flushed = true;
        r->rounds.clear();
        r->seqnum = 0;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && r->flushed) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        gst_segment_copy_into(segment, &r->segment);
        if (gst_event_get_seqnum(event) != r->seqnum) {
            r->seqnum = gst_event_get_seqnum(event);
            r->rounds.emplace_back();
            r->rounds.back().start = gst_segment_to_running_time(segment, GST_FORMAT_TIME, segment->start);
        }
    }
    return GST_PAD_PROBE_OK;
}

// The probe holds the record too: a streaming thread may still be in it when it is removed.
void startRecording(const std::shared_ptr<PadRecord>& r, GstElement* sink) {
    gst_segment_init(&r->segment, GST_FORMAT_TIME);
    r->pad = gst_element_get_static_pad(sink, "sink");
    ASSERT_NE(r->pad, nullptr);
    ofHandOver();
    r->probe = gst_pad_add_probe(r->pad,
                                 GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                 GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                                 record, new std::shared_ptr<PadRecord>(r),
                                 [](gpointer held) {
                                     ofHandOver();
                                     delete static_cast<std::shared_ptr<PadRecord>*>(held);
                                 });
}

// From here on the record stays as it is.
void stopRecording(PadRecord& r) {
    if (r.pad == nullptr) return;
    gst_pad_remove_probe(r.pad, r.probe);
    gst_object_unref(r.pad);
    r.pad = nullptr;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stopped = true;
}

double ms(GstClockTimeDiff t) { return double(t) / GST_MSECOND; }

struct RoundsCase {
    const char* label;
    const char* file;
    bool sound;
    double roundSeconds;  // the round's length: the picture's, or a much longer sound bed's
    int rounds;
    bool clockSync;
};

void PrintTo(const RoundsCase& c, std::ostream* os) { *os << c.label; }

class LoopRounds : public ::testing::TestWithParam<RoundsCase> {};

// Round k of a looping movie starts on the clock at round 0's start plus k round lengths,
// on every pad; the picture's first frame of a round comes one frame period after the last
// frame of the round before (unless a longer sound bed holds that last frame); the running
// time never steps back; the sound's rounds start with the picture's.
TEST_P(LoopRounds, KeepTimeForHundredsOfRounds) {
    const RoundsCase& c = GetParam();
    ofVideoPlayerSetClockSync(c.clockSync);
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(corvane_test::fixtureMovie(c.file)));
    ofVideoPlayerSetClockSync(true);
    GstElement* pipeline = ofVideoPlayerPipeline(player);
    GstElement* videoSink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    GstElement* audioSink = nullptr;
    g_object_get(pipeline, "audio-sink", &audioSink, nullptr);
    ASSERT_NE(videoSink, nullptr);
    ASSERT_NE(audioSink, nullptr);
    auto videoRecord = std::make_shared<PadRecord>(), audioRecord = std::make_shared<PadRecord>();
    PadRecord &video = *videoRecord, &audio = *audioRecord;
    startRecording(videoRecord, videoSink);
    startRecording(audioRecord, audioSink);

    player.play();
    const size_t wanted = size_t(corvane_test::rounds(c.rounds));
    const double bound = 60.0 + (c.clockSync ? wanted * c.roundSeconds * 3 : 0.0);
    const auto start = Clock::now();
    while (video.roundCount() < wanted + 1 && std::chrono::duration<double>(Clock::now() - start).count() < bound) {
        player.idleMovie();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stopRecording(video);
    stopRecording(audio);
    gst_object_unref(videoSink);
    gst_object_unref(audioSink);
    ASSERT_GE(video.roundCount(), wanted + 1) << "waited " << bound << " s for " << wanted << " loop rounds; saw "
                                              << video.roundCount();
    // The rounds still on their way when the recording stopped are left out.
    std::vector<PadRound>& v = video.rounds;
    v.resize(wanted);
    const GstClockTime length = GstClockTime(c.roundSeconds * GST_SECOND + 0.5);
    const GstClockTime period = v[0].buffers.size() > 1 ? v[0].buffers[1] - v[0].buffers[0] : 0;
    ASSERT_GT(period, 0u) << "round 0 has fewer than two frames";

    // Each check counts its failures and keeps the first for its message.
    struct Check {
        int failed = 0;
        std::string first;
        void fail(const std::string& what) {
            if (failed++ == 0) first = what;
        }
    } stepsBack, offStart, offBeat;
    auto at = [](GstClockTimeDiff t) { return std::to_string(ms(t)) + " ms"; };
    GstClockTime last = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        const std::string round = "round " + std::to_string(k);
        ASSERT_FALSE(v[k].buffers.empty()) << round << " brought no frame";
        for (GstClockTime t : v[k].buffers) {
            if (t <= last && !(k == 0 && t == v[0].buffers[0]))
                stepsBack.fail(round + ": a frame at " + at(t) + " after one at " + at(last));
            last = t;
        }
        const GstClockTimeDiff sinceZero = GstClockTimeDiff(v[k].start) - GstClockTimeDiff(v[0].start);
        const GstClockTimeDiff due = GstClockTimeDiff(k * length);
        if (std::llabs(sinceZero - due) > GstClockTimeDiff(GST_USECOND))
            offStart.fail(round + " starts " + at(sinceZero) + " after round 0, not " + at(due));
        if (k > 0 && c.roundSeconds < 0.5) {
            const GstClockTimeDiff gap = GstClockTimeDiff(v[k].buffers.front()) - GstClockTimeDiff(v[k - 1].buffers.back());
            if (std::llabs(gap - GstClockTimeDiff(period)) > GstClockTimeDiff(GST_USECOND))
                offBeat.fail(round + "'s first frame comes " + at(gap) + " after the last one of the round before");
        }
    }
    EXPECT_EQ(stepsBack.failed, 0) << "the running time stepped back; first: " << stepsBack.first;
    EXPECT_EQ(offStart.failed, 0) << "rounds do not start k round lengths after round 0; first: " << offStart.first;
    EXPECT_EQ(offBeat.failed, 0) << "loop points are not one frame period; first: " << offBeat.first;

    if (!c.sound) return;
    std::vector<PadRound>& a = audio.rounds;
    ASSERT_GE(a.size(), wanted) << "the sound saw fewer rounds than the picture";
    Check apart, soundBack;
    GstClockTime lastSound = 0;
    for (size_t k = 0; k < wanted; ++k) {
        const std::string round = "round " + std::to_string(k);
        const GstClockTimeDiff diff = GstClockTimeDiff(a[k].start) - GstClockTimeDiff(v[k].start);
        if (std::llabs(diff) > GstClockTimeDiff(GST_MSECOND)) apart.fail(round + ": sound " + at(diff) + " from the picture");
        for (GstClockTime t : a[k].buffers) {
            if (t < lastSound) soundBack.fail(round + ": sound at " + at(t) + " after sound at " + at(lastSound));
            lastSound = t;
        }
    }
    EXPECT_EQ(apart.failed, 0) << "the sound's rounds do not start with the picture's; first: " << apart.first;
    EXPECT_EQ(soundBack.failed, 0) << "the sound's running time stepped back (a round's sound not cut where the "
                                      "next round starts); first: "
                                   << soundBack.first;
}

// Six frames at 60 frames/s: a round is a tenth of a second. The sound is PCM, so that its
// length is exactly what was asked for; the AAC case has the encoder's priming and padding
// as phone movies do. With the clock off, hundreds of rounds take a second or two; one case
// keeps the clock, as the program plays.
const RoundsCase kRoundsCases[] = {
    {"Silent", "rounds-silent.mov", false, 0.1, 300, false},
    {"SoundAsLong", "rounds-equal.mov", true, 0.1, 300, false},
    {"SoundLonger", "rounds-longer.mov", true, 0.1, 300, false},
    {"SoundShorter", "rounds-shorter.mov", true, 0.1, 300, false},
    {"SoundAacLonger", "rounds-aac.mov", true, 0.1, 300, false},
    {"SoundBed", "rounds-bed.mov", true, 0.8, 30, false},
    {"SoundLongerOnTheClock", "rounds-longer.mov", true, 0.1, 150, true},
};

INSTANTIATE_TEST_SUITE_P(Movies, LoopRounds, ::testing::ValuesIn(kRoundsCases), corvane_test::caseLabel);

// The number of the phone clip's frame on show: its green is 8 n for frame n.
int phoneFrame(const ofVideoPlayer& player) {
    const uint8_t* px = player.getPixels();
    return px ? (px[1] + 4) / 8 : -1;
}

// Stopped for seconds (SIGSTOP, as a suspend or a paused virtual machine stops it), the
// process finds its movie's clock far ahead. The movie goes on from the frame it stood at,
// at its own pace: it neither races through the frames the clock says it missed nor jumps.
TEST(MovieClock, AStoppedProcessGoesOnFromWhereItWas) {
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(corvane_test::fixtureMovie("phone-silent.mov")));
    player.play();
    auto pump = [&] {
        player.idleMovie();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    // Playing steadily first.
    int fresh = 0;
    for (auto start = Clock::now(); fresh < 15 && seconds(start) < 20;) {
        pump();
        fresh += player.isFrameNew();
    }
    ASSERT_EQ(fresh, 15) << "the movie did not play";

    // 3.5 s: the 2 s clip's place on the clock then differs from where it stood by 45 frames.
    // The stop may come while the stopper is still being started: the time before it counts.
    const std::string self = std::to_string(getpid());
    int before = phoneFrame(player);
    auto last = Clock::now();
    corvane_test::ChildProcess stopper({"sh", "-c", "kill -STOP " + self + "; sleep 3.5; kill -CONT " + self});
    bool stalled = seconds(last) > 2.0;
    for (auto start = Clock::now(); !stalled && seconds(start) < 30;) {
        before = phoneFrame(player);
        last = Clock::now();
        pump();
        stalled = seconds(last) > 2.0;
    }
    ASSERT_TRUE(stalled) << "waited 30 s for the process to be stopped and continued; the stopper "
                         << stopper.ending() << ": " << stopper.err();
    const auto resumed = Clock::now();
    const unsigned long long delivered = player.getFramesDecoded();
    int after = -1;
    while (seconds(resumed) < 1.0) {
        if (after < 0 && player.isFrameNew()) after = phoneFrame(player);
        pump();
    }
    const unsigned long long inFirstSecond = player.getFramesDecoded() - delivered;
    std::printf("[ figure ] frames handed over in the first second after a 3.5 s stop: %llu (30 are due)\n",
                inFirstSecond);
    EXPECT_LE(inFirstSecond, 45u) << "the movie raced through the frames the clock says it missed";
    ASSERT_GE(after, 0) << "no new frame in the first second after the stop";
    const int moved = ((after - before) % 60 + 60) % 60;
    EXPECT_LE(moved, 6) << "the movie stood at frame " << before << " and went on at frame " << after;
}

}  // namespace

int main(int argc, char** argv) {
    unsetenv("DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
