// The fixtures of the tests that need the X display. Header only, for gtest programs.
#pragma once

#include "KitWindow.h"
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane_test {

// Fails at once, saying why, where DISPLAY names no display.
class DisplayTest : public testing::Test {
protected:
    void SetUp() override {
        std::string problem = displayProblem();
        ASSERT_TRUE(problem.empty()) << problem;
    }
};

// Tests that draw in the kit's window: it is opened before the test, as pictures and
// movies get their textures when they are loaded, which needs the window's GL context.
class KitWindowTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        if (!HasFatalFailure()) KitWindow::get();
    }
};

}  // namespace corvane_test
