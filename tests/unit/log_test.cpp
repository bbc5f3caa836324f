// Kit log lines and the program's std::cout lines sharing standard output: the wording,
// the order, and whole lines even when another thread logs while the program writes.
#include "CapturedOutput.h"
#include "utils/ofLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvane_test::CapturedOutput;

TEST(KitLog, WritesEachLevelWithItsPrefixInOrderWithTheProgramsLines) {
    CapturedOutput out;
    std::cout << "Loading movie " << "IMG_0141.MOV" << std::endl;
    ofLogError("ofVideoPlayer", "cannot load \"IMG_0141.MOV\": no such file");
    ofLogWarning("ofVideoPlayer", "play on a player without a movie");
    ofLogNotice("ofImage", "big.png is larger than the graphics card holds");
    std::cout << "VideoMap instantiated" << std::endl;
    EXPECT_EQ(out.take(),
              "Loading movie IMG_0141.MOV\n"
              "[ error ] ofVideoPlayer: cannot load \"IMG_0141.MOV\": no such file\n"
              "[ warning ] ofVideoPlayer: play on a player without a movie\n"
              "[ notice ] ofImage: big.png is larger than the graphics card holds\n"
              "VideoMap instantiated\n");
}

// The program's first line starts with the data folder's path and no line end; a kit line
// written before the line is complete goes before it, never into it.
TEST(KitLog, NeverSplitsALineTheProgramHasNotFinished) {
    CapturedOutput out;
    std::cout << "/data/";
    ofLogNotice("ofVideoPlayer", "no sound device found: movies play silently");
    std::cout << "img_0139.mov" << std::endl;
    EXPECT_EQ(out.take(),
              "[ notice ] ofVideoPlayer: no sound device found: movies play silently\n"
              "/data/img_0139.mov\n");
}

// Two threads log while this one writes program lines piece by piece: every line comes out
// whole, and each writer's lines keep their order.
TEST(KitLog, LinesFromOtherThreadsStayWholeAndInOrder) {
    constexpr int kLines = 2000;
    std::string text;
    {
        CapturedOutput out;
        std::atomic<bool> go{false};
        std::vector<std::thread> loggers;
        for (int t = 0; t < 2; ++t) {
            loggers.emplace_back([t, &go] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < kLines; ++i)
                    ofLogError("thread" + std::to_string(t), "line " + std::to_string(i) + " of this thread");
            });
        }
        go = true;
        for (int i = 0; i < kLines; ++i) std::cout << "Loading " << "movie " << i << " of the program" << std::endl;
        for (std::thread& logger : loggers) logger.join();
        text = out.take();
    }

    // Each writer's lines: its prefix, a running number, its ending.
    struct Writer {
        std::string prefix, ending;
        int next = 0;
    };
    Writer writers[] = {{"Loading movie ", " of the program"},
                        {"[ error ] thread0: line ", " of this thread"},
                        {"[ error ] thread1: line ", " of this thread"}};
    int lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines) {
        Writer* from = nullptr;
        for (Writer& w : writers) {
            if (line.compare(0, w.prefix.size(), w.prefix) != 0) continue;
            int number = std::atoi(line.c_str() + w.prefix.size());
            if (line == w.prefix + std::to_string(number) + w.ending) from = &w;
            ASSERT_EQ(number, w.next) << "out of order at \"" << line << "\"";
            ++w.next;
        }
        ASSERT_NE(from, nullptr) << "a broken line: \"" << line << "\"";
    }
    EXPECT_EQ(lines, 3 * kLines);
    EXPECT_TRUE(!text.empty() && text.back() == '\n');
}

}  // namespace
