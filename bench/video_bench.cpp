// Figures for the movie player: load-and-preroll time next to gst-launch-1.0 doing the
// same, raw decoding speed with the clock off, the cost of an idle pull, and resident memory.
#include "Process.h"
#include "utils/ofHooks.h"
#include "video/ofVideoPlayer.h"
#include "video/ofVideoPlayerTuning.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using corvane_test::residentKiB;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Wall time of a shell command, median of `runs`.
double commandMs(const std::string& command, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        times.push_back(msSince(start));
    }
    return median(times);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        char tmpl[] = "/tmp/corvane-video-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
        std::string make = "bash " + quoted(CORVANE_FIXTURE_SCRIPT) + " " + quoted(dir) + " >/dev/null";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "video_bench: cannot make the movies in %s\n", dir.c_str());
            return 1;
        }
    }
    const std::string phone = dir + "/phone.mov";
    const int runs = 15;

    // Load and preroll: the first load pays for GStreamer's start-up and the sound probe.
    std::vector<double> loads;
    double first = 0;
    for (int i = 0; i <= runs; ++i) {
        ofVideoPlayer player;
        auto start = Clock::now();
        if (!player.loadMovie(phone)) return 1;
        double ms = msSince(start);
        if (i == 0) first = ms;
        else loads.push_back(ms);
    }
    std::printf("load+preroll 640x480 H.264/AAC .mov: first %.1f ms (GStreamer start-up), then median %.1f ms\n",
                first, median(loads));

    const std::string launch =
        "gst-launch-1.0 -q filesrc location=" + quoted(phone) +
        " ! qtdemux name=d d.video_0 ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=RGB"
        " ! fakesink num-buffers=1 >/dev/null 2>&1";
    double launchMs = commandMs(launch, runs);
    double emptyMs = commandMs("gst-launch-1.0 -q fakesrc num-buffers=1 ! fakesink >/dev/null 2>&1", runs);
    std::printf("gst-launch-1.0 first frame of the same file: median %.1f ms as a process, "
                "%.1f ms beyond an empty pipeline's process\n",
                launchMs, launchMs - emptyMs);

    // The cost of a pull when no new frame is waiting (the browser's paused movie).
    {
        ofVideoPlayer paused;
        paused.loadMovie(phone);
        paused.play();
        paused.setPaused(true);
        for (int i = 0; i < 50; ++i) {
            paused.idleMovie();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int calls = 200000;
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) paused.idleMovie();
        std::printf("idleMovie with no new frame: %.0f ns a call\n", msSince(start) * 1e6 / calls);
    }

    // What a playing movie costs the frame loop, its loop points included: the 2 s clip
    // played for 7 s (three loops), hooks and pull timed per frame at about 200 frames a second.
    {
        ofVideoPlayer looping;
        looping.loadMovie(phone);
        looping.play();
        std::vector<double> calls;
        auto start = Clock::now();
        while (msSince(start) < 7000) {
            auto call = Clock::now();
            ofRunFrameHooks();
            looping.idleMovie();
            calls.push_back(msSince(call));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("frame-loop cost of a playing movie over 3 loop points: median %.3f ms, longest %.3f ms "
                    "(%zu frames)\n",
                    median(calls), *std::max_element(calls.begin(), calls.end()), calls.size());
    }

    long before = residentKiB();
    {
        std::vector<ofVideoPlayer> players(3);
        for (auto& p : players) {
            p.loadMovie(phone);
            p.play();
        }
        auto start = Clock::now();
        while (msSince(start) < 3000) {
            ofRunFrameHooks();
            players[0].idleMovie();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("resident memory: %ld KiB before, %ld KiB with three 640x480 players playing (+%ld KiB)\n",
                    before, residentKiB(), residentKiB() - before);
    }

    // Raw decoding speed: appsink and the sound sink off the clock.
    ofVideoPlayerSetClockSync(false);
    {
        ofVideoPlayer fast;
        fast.loadMovie(phone);
        fast.play();
        auto start = Clock::now();
        while (msSince(start) < 3000) {
            fast.idleMovie();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double seconds = msSince(start) / 1000.0;
        std::printf("decoded 640x480 frames with the clock off: %.0f per second (%llu in %.1f s)\n",
                    double(fast.getFramesDecoded()) / seconds, fast.getFramesDecoded(), seconds);
    }
    ofVideoPlayerSetClockSync(true);

    if (argc <= 1) std::system(("rm -rf " + quoted(dir)).c_str());
    return 0;
}
