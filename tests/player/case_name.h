#pragma once

// Readable, unique names for table cases in test listings: letters and digits of the
// description, the rest as underscores, then the case's index.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string case_name(const std::string& what, std::size_t index) {
    std::string out;
    for (unsigned char c : what) out += std::isalnum(c) ? static_cast<char>(c) : '_';
    return out + "_" + std::to_string(index);
}

// For INSTANTIATE_TEST_SUITE_P over records with a `what` field.
struct by_what {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return case_name(info.param.what, info.index);
    }
};
