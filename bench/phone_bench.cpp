// Figures for phone-sized movies: the frame loop in map mode with the movie as the first
// place's, and in effect mode with it chosen in the browser; movie frames shown per second
// beside what GStreamer alone decodes and converts of the same file in the same run; and
// resident memory, least and most through each run. Usage: phone_bench MOVIE [seconds per figure, default 8]
#include "ChildFigures.h"
#include "Corvane.h"
#include "VideoBrowser.h"
#include "VideoEffector.h"
#include "VideoMap.h"

#include "ofMain.h"

#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

// Frames per second GStreamer decodes and converts to RGB on its own, off the clock: the
// most a player built on it could show.
double gstreamerAlone(const std::string& movie, double& movieRate) {
    gst_init(nullptr, nullptr);
    gchar* uri = gst_filename_to_uri(movie.c_str(), nullptr);
    std::string description = std::string("uridecodebin uri=") + uri +
                              " ! videoconvert ! video/x-raw,format=RGB ! fakesink name=out sync=false signal-handoffs=true";
    g_free(uri);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::fprintf(stderr, "phone_bench: %s\n", error ? error->message : "no pipeline");
        return 0;
    }
    guint64 frames = 0;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_signal_connect(out, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer n) {
                         ++*static_cast<guint64*>(n);
                     }), &frames);
    auto start = Clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    double seconds = secondsSince(start);
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    movieRate = 0;
    if (caps) {
        int num = 0, den = 1;
        if (gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) && den > 0)
            movieRate = double(num) / den;
        gst_caps_unref(caps);
    }
    if (end) gst_message_unref(end);
    gst_object_unref(pad);
    gst_object_unref(bus);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return frames / seconds;
}

struct Alone {
    double framesPerSecond = 0, movieRate = 0;
    long peakKiB = 0;
};

// GStreamer alone runs in a child process: its decoder's memory must not count in the
// program's figures, nor the heap it leaves fragmented behind.
bool gstreamerAloneInChild(const std::string& movie, Alone& alone) {
    return figuresFromChild(
        alone,
        [&] {
            Alone found;
            found.framesPerSecond = gstreamerAlone(movie, found.movieRate);
            found.peakKiB = statusKiB("VmHWM");
            return found;
        },
        [](int status) { _exit(status); });
}

struct Figures {
    double loop = 0;    // frames of the loop per second
    double shown = 0;   // new movie frames brought in per second
    long leastKiB = 0, mostKiB = 0;  // resident memory, sampled through the run
};

// Runs the loop for `seconds`, counting the frames in which the player brought in a new one.
Figures measure(ofAppGlutWindow& window, Corvane* app, const ofVideoPlayer& player, double seconds) {
    auto warm = Clock::now();
    while (secondsSince(warm) < 1.0) {
        window.processEvents();
        window.renderFrame(app);
    }
    int frames = 0, fresh = 0;
    Figures figures;
    figures.leastKiB = figures.mostKiB = statusKiB("VmRSS");
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        window.processEvents();
        window.renderFrame(app);
        ++frames;
        fresh += player.isFrameNew();
        if (frames % 30 == 0) {
            long now = statusKiB("VmRSS");
            figures.leastKiB = std::min(figures.leastKiB, now);
            figures.mostKiB = std::max(figures.mostKiB, now);
        }
    }
    double took = secondsSince(start);
    figures.loop = frames / took;
    figures.shown = fresh / took;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: phone_bench MOVIE [seconds]\n");
        return 2;
    }
    const std::string movie = fs::absolute(argv[1]).string();
    const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
    const fs::path project = fs::path(CORVANE_PROJECT_DIR);

    Alone alone;
    if (!gstreamerAloneInChild(movie, alone)) {
        std::fprintf(stderr, "phone_bench: GStreamer alone did not report\n");
        return 1;
    }
    const double rate = alone.movieRate;

    // A data folder whose first place is the movie; the other two are the bundled clips.
    char tmpl[] = "/tmp/corvane-phone-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "data");
    fs::create_directories(root / "a" / "b" / "c");
    fs::copy_file(project / "data" / "map.png", root / "data" / "map.png");
    fs::create_symlink(movie, root / "data" / "IMG_0139.MOV");
    fs::create_symlink(project / "data" / "IMG_0141.MOV", root / "data" / "IMG_0141.MOV");
    fs::create_symlink(project / "data" / "IMG_0142.MOV", root / "data" / "IMG_0142.MOV");

    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    if (chdir((root / "a" / "b" / "c").c_str()) != 0) return 1;
    auto* app = new Corvane();
    app->setup();
    app->update();

    const std::string name = fs::path(movie).filename().string();
    std::fprintf(stderr, "\n== %s: %d x %d, %.0f frames/s ==\n", name.c_str(), app->map->player.width,
                 app->map->player.height, rate);
    std::fprintf(stderr, "GStreamer alone decodes and converts to RGB: %.1f frames/s, peak resident %ld MB\n",
                 alone.framesPerSecond, alone.peakKiB / 1024);
    const double target = std::min(0.9 * alone.framesPerSecond, rate);

    Figures map = measure(window, app, app->map->player, seconds);
    std::fprintf(stderr, "map mode:    loop %6.1f frames/s, movie frames shown %5.1f/s (%.2f of %.1f), resident %ld-%ld MB\n",
                 map.loop, map.shown, target > 0 ? map.shown / target : 0, target, map.leastKiB / 1024, map.mostKiB / 1024);

    // Leave the first place (its movie would go on playing), choose the movie in the browser.
    app->keyPressed('s');
    app->keyPressed(' ');
    VideoBrowser* browser = app->browser;
    size_t wanted = 0;
    while (wanted < browser->files.size() && browser->files[wanted] != "img_0139.mov") ++wanted;
    while (browser->selectedIndex < int(wanted)) browser->selectNext();
    app->keyPressed(' ');
    app->effector->setController(0.5f);

    Figures effect = measure(window, app, app->effector->player, seconds);
    std::fprintf(stderr, "effect mode: loop %6.1f frames/s, movie frames shown %5.1f/s (%.2f of %.1f), resident %ld-%ld MB, peak %ld MB\n",
                 effect.loop, effect.shown, target > 0 ? effect.shown / target : 0, target, effect.leastKiB / 1024,
                 effect.mostKiB / 1024, statusKiB("VmHWM") / 1024);
    std::fflush(nullptr);
    fs::remove_all(root);
    ofExit(0);
}
