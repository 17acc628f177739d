// Sentences filled by name: a value goes where the sentence puts it, and
// nothing in a value (a path, a TA's reply) is ever read as a place.
#include "os/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tav {
namespace {

struct FormatCase {
  const char* name;
  std::string text;
  std::string want;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FillsEachPlaceByName) {
  const std::string path = "C:\\{a}\\設定.txt";  // braces of its own, which are no place
  EXPECT_EQ(Format(GetParam().text, {{"a", "1"}, {"b", std::int64_t{4294967295}}, {"path", path}}), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormatTest,
    ::testing::Values(FormatCase{"InTheOrderOfTheWords", "{b} と {a}", "4294967295 と 1"},
                      FormatCase{"SamePlaceTwice", "{a}{a}", "11"},
                      FormatCase{"ValueNotReadAgain", "{path}: {a}", "C:\\{a}\\設定.txt: 1"},
                      FormatCase{"UnknownPlaceKept", "{c} {a}", "{c} 1"},
                      FormatCase{"UnclosedBraceKept", "{a} {", "1 {"},
                      FormatCase{"NoPlaces", "行目", "行目"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav
