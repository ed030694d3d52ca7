// Tables of cases for parameterised tests: a case prints as its name, so that a failure says
// which case it was, and CaseName makes that name the test's own (ctest lists it so).
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

// A case's name as gtest takes it: letters and digits kept, anything else as '_'.
inline std::string test_name(std::string_view printed) {
    std::string out;
    for (const char ch : printed)
        out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return out.empty() ? "_" : out;
}

// The last argument of INSTANTIATE_TEST_SUITE_P: each test is named by how its case prints.
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return test_name(::testing::PrintToString(info.param));
    }
};

} // namespace testing_support

// The printer of a case struct, by the member that names it; put it beside the struct.
#define NAMED_CASE_PRINTER(Case, member)                                                           \
    [[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Case& c) {                   \
        return os << c.member;                                                                     \
    }
