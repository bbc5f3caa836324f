// Test names for tables of cases (value-parameterised tests), from the member that tells
// the cases apart: a label, or the file a case reads. Header only, for gtest programs.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace corvane_test {

struct CaseLabel {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.label;
    }
};

// "solid-red.mov" names its case solid_red_mov; with the extension left out, solid_red.
struct CaseFile {
    bool extension = true;

    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.file;
        if (!extension) name = name.substr(0, name.find('.'));
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    }
};

inline constexpr CaseLabel caseLabel{};
inline constexpr CaseFile caseFile{};
inline constexpr CaseFile caseFileStem{false};

}  // namespace corvane_test
