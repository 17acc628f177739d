// The readings of the TA's answers that a run and a scan share.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "procedure/identity.h"

namespace tav::test {
namespace {

struct ProductCase {
  // Becomes the suffix of the generated test name, so it must be unique within the table and use
  // only letters, digits and underscores.
  const char* name;
  std::string reply;
  std::string product;  // "" : another device
  // One more than the number after "Firm area :", so 0 gives 1 and 1 gives 2; a reply without that
  // line counts as 1.
  int areas;
};

class IdentificationAnswer : public ::testing::TestWithParam<ProductCase> {};

// The two readings are independent: the "neither" row yields no product, yet its area line still
// counts 2.
TEST_P(IdentificationAnswer, NamesTheProductAndTheAreas) {
  const ProductCase& c = GetParam();
  EXPECT_EQ(std::string(ProductIn(c.reply)), c.product);
  EXPECT_EQ(AreaCountIn(c.reply), c.areas);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationAnswer,
    ::testing::Values(ProductCase{"620_two_areas", "\r\nISDN TA 620\r\nFirm area : 1\r\n\r\nID: RM620\r\n", "620", 2},
                      ProductCase{"597_one_area", "\r\nISDN TA 597\r\nFirm area : 0\r\n\r\nID: RM597\r\n", "597", 1},
                      // Both codes: 620 is looked for first, wherever it stands.
                      ProductCase{"both_codes", "\r\nISDN TA 597 (620)\r\n", "620", 1},
                      ProductCase{"neither", "\r\nISDN TA 123\r\nFirm area : 1\r\n", "", 2},
                      ProductCase{"empty", "", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* name;
  std::string reply;
  // nullopt means the reply was too short to hold a version, which differs from an empty text.
  std::optional<std::string> version;
};

class VersionAnswer : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionAnswer, HoldsTheVersionFromItsThirdByteWhenLongEnough) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(VersionIn(c.reply), c.version);
}

// The limit is 25 bytes in all: CR LF, four version characters and 19 more pass, while 18 more
// give nullopt. The "usual" reply is itself exactly 25 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionAnswer,
    ::testing::Values(VersionCase{"usual", "\r\n1.23 2001/04/01\r\n\r\nOK\r\n", "1.23"},
                      VersionCase{"twenty_five_bytes", "\r\nABCD" + std::string(19, '.'), "ABCD"},
                      VersionCase{"twenty_four_bytes", "\r\nABCD" + std::string(18, '.'), std::nullopt},
                      VersionCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::test
