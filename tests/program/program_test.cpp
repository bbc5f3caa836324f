// The program's classes driven directly, without a window: the folder scan, the
// browser's stepping, the mode state machine and its console lines.
#include "CapturedOutput.h"
#include "Corvane.h"
#include "Folders.h"
#include "Movies.h"
#include "VideoBrowser.h"
#include "VideoEffector.h"
#include "VideoMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace corvane_test;

namespace {

// A data folder entered as the program would be, so the data-folder rule finds it.
class ProgramFolder : public DataFolder {
public:
    ProgramFolder() : DataFolder("program", true) {}
    // The path as the program builds it: the working directory, "/", the data root.
    std::string programPath() const { return fs::current_path().string() + "/../../../data/"; }
};

}  // namespace

TEST(VideoBrowserScan, ListsEveryEntryInListingOrderAndMatchesMovTwice) {
    ProgramFolder folder;
    // Name in the folder -> the lower-cased name the browser prints, and whether it counts as a movie.
    const std::map<std::string, std::pair<std::string, bool>> entries = {
        {".", {".", false}},
        {"..", {"..", false}},
        {"Clip.MOV", {"clip.mov", true}},
        {"notes.txt", {"notes.txt", false}},
        {"a.mov.bak", {"a.mov.bak", true}},
        {"x.movie", {"x.movie", true}},
        {"._clip.mov", {"._clip.mov", true}},
        {"old.mov", {"old.mov", true}},                          // a sub-folder
        {"\xC3\x89T\xC3\x89.MOV", {"\xC3\x89t\xC3\x89.mov", true}},  // ÉTÉ.MOV, É precomposed
        {"README", {"readme", false}},
    };
    for (const auto& [name, expected] : entries) {
        if (name == "." || name == "..") continue;
        if (name == "old.mov") fs::create_directory(folder.data + "/" + name);
        else folder.touch(name, "not a movie");
    }

    std::string expectedText;
    std::vector<std::string> expectedFiles;
    for (const std::string& name : listing(folder.data)) {
        const auto& [lower, isMovie] = entries.at(name);
        expectedText += lower + "\n";
        if (isMovie) {
            expectedText += lower + "\n";
            expectedFiles.push_back(lower);
        }
    }

    CapturedOutput out;
    std::string path = folder.programPath();
    VideoBrowser browser(&path);
    std::string text = out.take();
    // The whole scan first; the kit's lines about loading the first entry only after it.
    EXPECT_EQ(text, expectedText + kitLines(text));
    EXPECT_EQ(browser.files, expectedFiles);
    EXPECT_EQ(browser.directory, path);
    EXPECT_EQ(browser.selectedFile(), expectedFiles.front());
    EXPECT_EQ(browser.player.width, 0);   // none of these is a movie
    size_t named = kitLines(text).find("[ error ] ofVideoPlayer: cannot load \"../../../data/" + expectedFiles.front() + "\": ");
    EXPECT_NE(named, std::string::npos) << text;
}

TEST(VideoBrowserScan, UnopenableFolderWritesErrorAndLeavesAnEmptyList) {
    ProgramFolder folder;
    std::string missing = folder.root + "/no-such-folder/";
    CapturedOutput out;
    VideoBrowser browser(&missing);
    EXPECT_EQ(out.take(), "Error (2) opening " + missing + "\n");
    EXPECT_TRUE(browser.files.empty());
    int error = 0;
    EXPECT_EQ(outputOf([&] { error = browser.scanForFiles(); }), "Error (2) opening " + missing + "\n");
    EXPECT_EQ(error, 2);
    // Nothing to show and nothing to step to; the name handed on is empty.
    EXPECT_EQ(outputOf([&] {
                  browser.selectNext();
                  browser.selectPrevious();
                  browser.update();
              }),
              "");
    EXPECT_EQ(browser.selectedIndex, 0);
    EXPECT_EQ(browser.selectedFile(), "");
}

TEST(VideoBrowserScan, LowerCasesOnlyAsciiCapitals) {
    ProgramFolder folder;
    std::string path = folder.programPath();
    CapturedOutput out;
    VideoBrowser browser(&path);
    out.take();
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_0139.MOV", "img_0139.mov"},
        {"already lower", "already lower"},
        {"@[`{", "@[`{"},                                       // the bytes around A-Z and a-z
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},             // precomposed É stays
        {"E\xCC\x81T\xC3\x89", "e\xCC\x81t\xC3\x89"},           // decomposed: the E is ASCII
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(browser.toLowerCase(in), want) << in;
}

TEST(VideoBrowserStepping, StopsAtBothEndsAndLoadsByLowerCasedName) {
    ProgramFolder folder;
    ASSERT_TRUE(makeSolidMovie(folder.data + "/First.MOV", {250, 0, 0}, 32, 16, 1.0));
    ASSERT_TRUE(makeSolidMovie(folder.data + "/second.mov", {0, 250, 0}, 48, 16, 1.0));
    std::string path = folder.programPath();
    CapturedOutput out;
    VideoBrowser browser(&path);
    out.take();
    ASSERT_EQ(browser.files.size(), 2u);
    // On this case-sensitive file system the kit finds "First.MOV" for "first.mov".
    const int widthOf[2] = {browser.files[0] == "first.mov" ? 32 : 48, browser.files[0] == "first.mov" ? 48 : 32};
    EXPECT_EQ(browser.player.width, widthOf[0]);

    // Stepping writes nothing, neither the program nor the kit.
    auto step = [&](void (VideoBrowser::*move)()) { EXPECT_EQ(outputOf([&] { (browser.*move)(); }), ""); };
    step(&VideoBrowser::selectPrevious);
    EXPECT_EQ(browser.selectedIndex, 0);
    step(&VideoBrowser::selectNext);
    EXPECT_EQ(browser.selectedIndex, 1);
    EXPECT_EQ(browser.player.width, widthOf[1]);
    step(&VideoBrowser::selectNext);
    EXPECT_EQ(browser.selectedIndex, 1);
    EXPECT_EQ(browser.selectedFile(), browser.files[1]);
    step(&VideoBrowser::selectPrevious);
    EXPECT_EQ(browser.selectedIndex, 0);
    EXPECT_EQ(browser.player.width, widthOf[0]);
}

TEST(CorvaneModes, KeysWalkTheModesForwardOnlyWithExactLines) {
    ProgramFolder folder;
    ASSERT_TRUE(makeSolidMovie(folder.data + "/IMG_0139.MOV", {200, 0, 0}, 64, 48, 1.0));
    ASSERT_TRUE(makeSolidMovie(folder.data + "/IMG_0141.MOV", {0, 200, 0}, 64, 48, 1.0));
    ASSERT_TRUE(makeSolidMovie(folder.data + "/IMG_0142.MOV", {0, 0, 200}, 64, 48, 1.0));

    // The application never releases its mode objects; as in the program, they stay
    // reachable until the process ends.
    static auto* applications = new std::vector<Corvane*>();
    Corvane& app = *applications->emplace_back(new Corvane());
    std::string setupText = outputOf([&] { app.setup(); });
    std::string said = programLines(setupText);
    EXPECT_EQ(said.compare(0, folder.programPath().size(), folder.programPath()), 0) << setupText;
    EXPECT_NE(said.find("\nVideoBrowser instantiated\nLoading movie IMG_0139.MOV\nVideoMap instantiated\n"),
              std::string::npos)
        << setupText;
    // This folder has no map picture: the kit says so while the map is made, before its movie.
    EXPECT_NE(setupText.find("\nVideoBrowser instantiated\n[ error ] ofImage: cannot load \"map.png\": no such file\n"
                             "Loading movie IMG_0139.MOV\nVideoMap instantiated\n"),
              std::string::npos)
        << setupText;
    EXPECT_EQ(app.mode, 1);
    EXPECT_EQ(app.effector, nullptr);

    // Map mode: stepping writes its line; other keys write theirs; space writes nothing.
    const std::pair<int, std::string> mapKeys[] = {
        {'a', ""},
        {'s', "Loading movie IMG_0141.MOV\n"},
        {'A', "unknown key pressed 65\n"},
        {356, "unknown key pressed 356\n"},
        {'s', "Loading movie IMG_0142.MOV\n"},
        {'s', ""},
        {'a', "Loading movie IMG_0141.MOV\n"},
    };
    // Every movie here loads: whole lines, exactly the program's, and nothing from the kit.
    auto press = [&](int key) { return outputOf([&] { app.keyPressed(key); }); };
    for (const auto& [key, text] : mapKeys) {
        EXPECT_EQ(press(key), text) << "key " << key;
        EXPECT_EQ(app.mode, 1);
    }
    EXPECT_EQ(app.map->selectedIndex, 1);

    EXPECT_EQ(outputOf([&] {
                  app.mouseMoved(10, 10);   // nothing to do outside effect mode
                  app.keyPressed(' ');
              }),
              "");
    EXPECT_EQ(app.mode, 2);
    EXPECT_EQ(app.map->player.width, 64);   // the map's movie is left playing
    EXPECT_TRUE(app.map->player.isPlaying());

    EXPECT_EQ(press('s'), "");
    EXPECT_EQ(press('x'), "unknown key pressed 120\n");
    EXPECT_EQ(app.mode, 2);

    std::string chosen = app.browser->selectedFile();
    EXPECT_EQ(press(' '), "loading video from " + chosen + "\nvideo dimensions 64x48\ncreating VideoEffector with " +
                              chosen + "\n");
    EXPECT_EQ(app.mode, 3);
    ASSERT_NE(app.effector, nullptr);

    VideoEffector* effector = app.effector;
    for (int key : {'a', 's', ' '}) EXPECT_EQ(press(key), "") << "key " << key;
    EXPECT_EQ(app.mode, 3);
    EXPECT_EQ(app.effector, effector);
    EXPECT_EQ(press(27), "unknown key pressed 27\n");
}
