// The data-folder rule and the case-insensitive lookup that lets names written for a
// case-ignoring file system find their files here.
#include "Cases.h"
#include "utils/ofFileUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Empty when getcwd fails, for example on a path that does not fit the buffer.
std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// One row of the table: a name, whether an absolute path is asked for, and the exact string that
// must come back.
struct DataPathCase {
    const char* label;
    std::string name;
    bool absolute;
    std::string expected;   // "<cwd>" stands for the working directory
};

// GoogleTest finds this through the type's namespace and prints the label in messages in place of
// the raw bytes of the struct.
void PrintTo(const DataPathCase& c, std::ostream* os) { *os << c.label; }

class DataPath : public testing::TestWithParam<DataPathCase> {};

TEST_P(DataPath, PutsRootAndFolderInFrontAsTheRuleSays) {
    const DataPathCase& c = GetParam();
    std::string expected = c.expected;
    // The marker is five characters long and is replaced only at the start. With /w as the working
    // directory, "<cwd>/../../../data/" becomes "/w/../../../data/".
    if (expected.rfind("<cwd>", 0) == 0) expected = cwd() + expected.substr(5);
    EXPECT_EQ(ofToDataPath(c.name, c.absolute), expected);
}

// A leading slash leaves the name as it is, even when an absolute path is asked for. A name that
// already begins with the whole root does not get it twice, but one with only part of it does. The
// comparison is of plain strings, so the ".." parts must stay unresolved in the result.
INSTANTIATE_TEST_SUITE_P(
    Names, DataPath,
    testing::Values(
        DataPathCase{"Empty", "", false, "../../../data/"},
        DataPathCase{"EmptyAbsoluteEndsInSlash", "", true, "<cwd>/../../../data/"},
        DataPathCase{"Relative", "map.png", false, "../../../data/map.png"},
        DataPathCase{"RelativeAbsolute", "map.png", true, "<cwd>/../../../data/map.png"},
        DataPathCase{"RelativeWithFolder", "sub/IMG_0139.MOV", false, "../../../data/sub/IMG_0139.MOV"},
        DataPathCase{"AlreadyAbsolute", "/tmp/x.png", false, "/tmp/x.png"},
        DataPathCase{"AlreadyAbsoluteStaysAsIs", "/tmp/x.png", true, "/tmp/x.png"},
        DataPathCase{"AlreadyRooted", "../../../data/map.png", false, "../../../data/map.png"},
        DataPathCase{"AlreadyRootedAbsolute", "../../../data/map.png", true, "<cwd>/../../../data/map.png"},
        DataPathCase{"PartOfRootIsNotRooted", "../../data/map.png", false, "../../../data/../../data/map.png"},
        // No drive letters here: a ':' second is part of a relative name.
        DataPathCase{"ColonSecondIsRelative", "a:b.mov", false, "../../../data/a:b.mov"},
        DataPathCase{"ColonSecondAbsolute", "a:b.mov", true, "<cwd>/../../../data/a:b.mov"},
        DataPathCase{"DriveLetterFormIsRelative", "C:/movies/a.mov", false, "../../../data/C:/movies/a.mov"},
        DataPathCase{"ColonLaterIsRelative", "ab:c.png", false, "../../../data/ab:c.png"},
        DataPathCase{"ColonAloneIsRelative", ":", false, "../../../data/:"},
        DataPathCase{"SingleCharacter", "a", false, "../../../data/a"}),
    corvane_test::caseLabel);

// A fresh folder per test, removed afterwards.
class FindIgnoringCase : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/corvane-case-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Runs even when SetUp failed; dir is then still empty and there is nothing to remove.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // lookup runs.
    void touch(const std::string& name) { std::ofstream(dir + "/" + name) << "x"; }

    std::string dir;
};

// Needs a file system that tells case apart, or movie.mov and MOVIE.mov would be one file. Asking
// for each twin in turn shows that the exact name wins whichever of them is listed first.
TEST_F(FindIgnoringCase, ResolvesNamesAsTheCaseRuleSays) {
    touch("Map.PNG");
    touch("movie.mov");
    touch("MOVIE.mov");
    ASSERT_EQ(mkdir((dir + "/Sub").c_str(), 0755), 0);
    std::ofstream(dir + "/Sub/Clip.MOV") << "x";

    struct Case {
        const char* what;
        std::string asked;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"exact name wins over a case twin", dir + "/MOVIE.mov", dir + "/MOVIE.mov"},
        {"exact name wins over a case twin (other twin)", dir + "/movie.mov", dir + "/movie.mov"},
        {"differing in case is found", dir + "/map.png", dir + "/Map.PNG"},
        {"all upper case is found", dir + "/MAP.PNG", dir + "/Map.PNG"},
        {"folder in the name, file differing in case", dir + "/Sub/clip.mov", dir + "/Sub/Clip.MOV"},
        {"none found stays unchanged", dir + "/absent.png", dir + "/absent.png"},
        {"a longer name is not a match", dir + "/map.png.bak", dir + "/map.png.bak"},
        {"a shorter name is not a match", dir + "/map.pn", dir + "/map.pn"},
        {"missing folder stays unchanged", dir + "/nowhere/map.png", dir + "/nowhere/map.png"},
        {"empty stays empty", "", ""},
    };
    // EXPECT lets the remaining rows run after one fails, and the text in what tells which row it
    // was.
    for (const Case& c : cases) EXPECT_EQ(ofFindFileIgnoringCase(c.asked), c.expected) << c.what;
}

// The name asked for, a.mov, is not among the three files, so no exact match can decide and the
// listing order must.
TEST_F(FindIgnoringCase, TakesTheFirstEntryInListingOrderAmongCaseTwins) {
    touch("a.MOV");
    touch("A.mov");
    touch("A.MOV");
    // The listing order is the file system's; the lookup must agree with it.
    std::string first;
    // The folder holds nothing but the three twins, so the first real entry is the expected
    // answer. Nothing is added or removed between this listing and the lookup's own, so both see
    // the same order.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The two dot entries can turn up at any place in a listing, so they are skipped by
            // name.
            if (n != "." && n != "..") { first = n; break; }
        }
        closedir(d);
    }
    // Also stops the test here when the folder could not be opened.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ofFindFileIgnoringCase(dir + "/a.mov"), dir + "/" + first);
}

// A name without a slash has no folder to list, so the working directory is searched, and the
// result comes back bare as well, without "./" in front.
TEST_F(FindIgnoringCase, WorksOnBareNamesInTheWorkingDirectory) {
    touch("Bare.Png");
    std::string before = cwd();
    // The working directory is shared by the whole process, and the DataPath tests read it too.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string found = ofFindFileIgnoringCase("bare.png");
    std::string missing = ofFindFileIgnoringCase("other.png");
    // Going back comes before the results are checked and before TearDown removes the folder, so
    // later tests do not start in a deleted directory.
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(found, "Bare.Png");
    EXPECT_EQ(missing, "other.png");
}

}  // namespace
