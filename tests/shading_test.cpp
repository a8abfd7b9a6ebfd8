// The shading rule and every way of computing it: the pixel value, the
// answers, each direction, every kernel against the plain rule, and the light.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "relief/input_warnings.hpp"
#include "tests/support/testing_support.hpp"
#include "relief/shading.hpp"
#include "relief/vector_kernels.hpp"

namespace {

using relief::Light;
using testing_support::Bytes;

// One difference and scale with the byte expected from shade_value. A difference is one sum of
// three bytes minus another, so on a real raster it stays within -765 to 765 (3 * 255).
struct ValueCase {
    const char* name;
    int difference;
    float scale;
    int expected;
};

class ShadeValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ShadeValue, FollowsTheRuleExactly)
{
    const ValueCase c = GetParam();
    EXPECT_EQ(relief::shade_value(c.difference, c.scale), c.expected)
        << "g = " << c.difference << ", scale = " << c.scale;
}

// Used only as a scale. NaN fails each ordered comparison, which is why the rule needs a stated
// result for it.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The limits follow from the offset of 128: a product of 127 reaches 255 and one of -112 reaches
// 16. The last rows pass infinite and NaN scales, which parse_scale refuses as answers, so that
// shade_value still has a fixed result when called with them directly.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShadeValue,
    ::testing::Values(ValueCase{"RowTenHigherAtScaleOne", 30, 1.0F, 158},  // a row 10 higher over three columns
                      ValueCase{"RowTenHigherAtScaleMinusOne", 30, -1.0F, 98},
                      ValueCase{"FlatGroundAnyScale", 0, 123.0F, 128},     // flat ground, whatever the scale
                      ValueCase{"HalfTruncatesDown", 1, 0.5F, 128},        // 128.5 truncated
                      ValueCase{"MinusHalfTruncatesDown", -1, 0.5F, 127},  // 127.5 truncated
                      // 126.99999998 rounds to 127.0F first
                      ValueCase{"RoundsToFloatBeforeTruncating", -10, 0.1F, 127},
                      ValueCase{"ScaleZero", 765, 0.0F, 128},
                      ValueCase{"ExactlyTheUpperLimit", 127, 1.0F, 255},  // exactly at the upper limit
                      ValueCase{"BeyondTheUpperLimit", 128, 1.0F, 255},   // beyond it
                      ValueCase{"ExactlyTheLowerLimit", -112, 1.0F, 16},  // exactly at the lower limit
                      ValueCase{"BeyondTheLowerLimit", -113, 1.0F, 16},   // beyond it: 16, never less
                      ValueCase{"MostNegativeDifference", -765, 1.0F, 16},
                      ValueCase{"BeyondFloatRangeUp", 765, 3e38F, 255},  // beyond float range in double
                      ValueCase{"BeyondFloatRangeDown", -765, 3e38F, 16},
                      ValueCase{"InfiniteScale", 1, infinity, 255},
                      ValueCase{"ZeroTimesInfinityIsNan", 0, infinity, 16},  // 0 * inf is NaN
                      ValueCase{"NanScale", 5, nan, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty answer is a valid input here and has to give Light::none, like an unknown letter.
struct LightCase {
    std::string_view answer;
    Light light;
};

class LightAnswer : public ::testing::TestWithParam<LightCase> {};

TEST_P(LightAnswer, OnlyTheFirstLowerCaseLetterCounts)
{
    EXPECT_EQ(relief::light_from_answer(GetParam().answer), GetParam().light) << GetParam().answer;
}

// Builds a test name from the answer. Capitals get a suffix, so "T" becomes Answer_T_capital and
// differs from Answer_t by more than case. The empty answer is handled first because answer[0]
// must not be read from an empty view.
std::string answer_name(std::string_view answer)
{
    return answer.empty() ? std::string("Empty")
                          : "Answer_" + std::string(answer) + (std::islower(answer[0]) ? "" : "_capital");
}

INSTANTIATE_TEST_SUITE_P(Cases, LightAnswer,
                         ::testing::Values(LightCase{"t", Light::top}, LightCase{"top", Light::top},
                                           LightCase{"r", Light::right},
                                           LightCase{"right", Light::right},
                                           LightCase{"b", Light::bottom},
                                           LightCase{"bottom", Light::bottom},
                                           LightCase{"T", Light::none}, LightCase{"l", Light::none},
                                           LightCase{"x", Light::none}, LightCase{"", Light::none}),
                         [](const auto& info) { return answer_name(info.param.answer); });

// An answer and the scale it must give; nullopt means the text must be refused. That is distinct
// from a scale of 0, which "1e-50" has to give.
struct ScaleCase {
    std::string answer;
    std::optional<float> scale;
};

class ScaleAnswer : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleAnswer, TakesFiniteDecimalsOnly)
{
    EXPECT_EQ(relief::parse_scale(GetParam().answer), GetParam().scale) << GetParam().answer;
}

// The edges of float decide several rows. "1e39" is above the largest float and is refused, while
// "1e-50" is too small for any float and becomes 0. "1e-40" and "-1e-45" lie below the normal
// range and must survive as subnormals. One leading sign is accepted, two are not, and text left
// over after the number, as in "1.5x" or "1e", refuses the whole answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleAnswer,
    ::testing::Values(ScaleCase{"1", 1.0F}, ScaleCase{"-0.5", -0.5F}, ScaleCase{".5", 0.5F}, ScaleCase{"2.5e-1", 0.25F},
                      ScaleCase{"1e-7", 1e-7F}, ScaleCase{"+2", 2.0F}, ScaleCase{"0.1", 0.1F}, ScaleCase{"3e38", 3e38F},
                      ScaleCase{"abc", std::nullopt}, ScaleCase{"inf", std::nullopt}, ScaleCase{"-inf", std::nullopt},
                      ScaleCase{"nan", std::nullopt}, ScaleCase{"1e39", std::nullopt}, ScaleCase{"1.5x", std::nullopt},
                      ScaleCase{"", std::nullopt}, ScaleCase{"+-1", std::nullopt}, ScaleCase{"--1", std::nullopt},
                      ScaleCase{"0x10", std::nullopt}, ScaleCase{"1e", std::nullopt}, ScaleCase{"1e-50", 0.0F},
                      ScaleCase{"1e-40", 1e-40F}, ScaleCase{"-1e-45", -1e-45F}, ScaleCase{"5.", 5.0F}),
    [](const auto& info) {
        // The answer itself, spelled out in letters a test name may hold.
        std::string name = info.param.scale ? "Takes_" : "Refuses_";
        // Test names may hold only letters, digits and underscores, and must be unique within the
        // suite. So "2.5e-1" becomes Takes_2point5eminus1, and ".5" and "5." stay apart as point5
        // and 5point. The cast is needed because isalnum is undefined for a negative char.
        for (const char c : info.param.answer) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c)
                    : c == '.' ? "point" : c == '-' ? "minus" : c == '+' ? "plus" : "comma";
        }
        return info.param.answer.empty() ? name + "empty" : name;
    });

// Every side with a light, and none.
std::vector<Light> every_light()
{
    // Light::none is added by hand, and the rest come from light_sides, so a side added to that
    // table is covered by the tests that loop over this list.
    std::vector<Light> lights{Light::none};
    for (const relief::LightSide& side : relief::light_sides) {
        lights.push_back(side.light);
    }
    return lights;
}

// The rule evaluated pixel by pixel, as plainly as it is stated.
Bytes shade_plainly(const Bytes& dem, int width, int height, Light light, float scale)
{
    // Starting from a copy leaves the border bytes as they were, since the loops write only
    // interior pixels. Reading from dem and writing to shaded also keeps finished pixels out of
    // later sums.
    Bytes shaded = dem;
    // The bytes are widened to int so that sums and differences can pass 255 or go below zero.
    // Casting r first makes the index product a std::size_t.
    const auto a = [&](int r, int c) { return int{dem[std::size_t(r) * width + c]}; };
    for (int r = 1; r < height - 1; ++r) {
        for (int c = 1; c < width - 1; ++c) {
            // A line of three through (r, c), across a row or down a column.
            const auto line = [&](int lr, int lc, bool down) {
                return down ? a(lr - 1, lc) + a(lr, lc) + a(lr + 1, lc) : a(lr, lc - 1) + a(lr, lc) + a(lr, lc + 1);
            };
            int g = 0;
            // With no side for the light, g stays 0 and the interior comes out as 128 whatever a
            // finite scale is.
            if (const relief::LightSide* side = relief::side_of(light)) {
                // The line runs at right angles to the step: a step to another column compares two
                // vertical lines, a step to another row two horizontal ones. The sign then sets
                // which of the two is subtracted.
                const bool down = side->column_step != 0;
                g = side->sign * (line(r + side->row_step, c + side->column_step, down) - line(r, c, down));
            }
            // The product is formed in double and narrowed once, so rounding to float happens
            // before the truncation below. The clamp comes first because converting a double
            // outside float's range is undefined: 765 * 3e38 is about 2.3e41. The bounds of 1e30
            // are far beyond 255, so they do not change the result.
            float v = static_cast<float>(std::clamp(double(g) * double(scale) + 128.0, -1e30, 1e30));
            if (v > 255.0F) {
                v = 255.0F;
            }
            // Written as a negation so that NaN, for which v >= 16 is false, also becomes 16; v <
            // 16 would let it through. After both checks v lies in 16 to 255, so the cast to a
            // byte is defined and drops the fraction.
            if (!(v >= 16.0F)) {
                v = 16.0F;
            }
            shaded[std::size_t(r) * width + c] = static_cast<std::uint8_t>(v);
        }
    }
    return shaded;
}

// shade_relief works in place, so this shades a copy and lets a test compare the result with its
// untouched input.
Bytes shade(const Bytes& dem, int width, int height, Light light, float scale)
{
    Bytes shaded = dem;
    relief::shade_relief(shaded, width, height, light, scale);
    return shaded;
}

// Every way of shading this machine runs: each vector kernel, and the table.
std::vector<const relief::VectorKernels*> every_way()
{
    const auto runnable = relief::runnable_vector_kernels();
    std::vector<const relief::VectorKernels*> ways(runnable.begin(), runnable.end());
    // A null pointer asks shade_relief_with for the table. It also keeps the list from being empty
    // on a machine that runs no vector kernel.
    ways.push_back(nullptr);
    return ways;
}

std::string way_name(const relief::VectorKernels* kernels) { return kernels ? kernels->name : "table"; }

TEST(ShadeRelief, FlatGroundIsMidGreyInsideAndUntouchedAtTheBorder)
{
    const int width = 6;
    const int height = 5;
    // On flat ground both lines have the same sum, so g is 0 in each direction and the scale of
    // 7.5 drops out, leaving 128. The border has no full neighbourhood and keeps its 200.
    for (Light light : every_light()) {
        const Bytes shaded = shade(Bytes(width * height, 200), width, height, light, 7.5F);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const bool border = r == 0 || c == 0 || r == height - 1 || c == width - 1;
                EXPECT_EQ(shaded[std::size_t(r) * width + c], border ? 200 : 128) << r << "," << c;
            }
        }
    }
}

// A 4 x 4 ridge: row 1 stands 10 above row 2, row 0 is 5 below row 1, and
// column 2 is 4 above column 1, so each direction's operand order shows.
TEST(ShadeRelief, EachDirectionSubtractsItsOwnNeighbour)
{
    const Bytes dem = {
        50, 50, 54, 54,  //
        55, 55, 59, 59,  //
        45, 45, 49, 49,  //
        45, 45, 49, 49,  //
    };
    // In a raster 4 wide, indexes 5, 6, 9 and 10 are (1,1), (1,2), (2,1) and (2,2), the only
    // pixels that are not border. At (1,1) the row sum is 55 + 55 + 59 = 169 against 139 in the
    // row below, which gives the 30 for light from the top.
    const auto interior = [](const Bytes& s) { return Bytes{s[5], s[6], s[9], s[10]}; };
    // top: row 1 minus row 2 is +30; row 2 minus row 3 is 0.
    EXPECT_EQ(interior(shade(dem, 4, 4, Light::top, 1.0F)), (Bytes{158, 158, 128, 128}));
    // bottom: row 1 minus row 0 is +15; row 2 minus row 1 is -30.
    EXPECT_EQ(interior(shade(dem, 4, 4, Light::bottom, 1.0F)), (Bytes{143, 143, 98, 98}));
    // right: column 2 minus column 1 is +12 at column 1, column 3 minus 2 is 0.
    EXPECT_EQ(interior(shade(dem, 4, 4, Light::right, 1.0F)), (Bytes{140, 128, 140, 128}));
}

// With two rows or two columns each pixel is on the border, so the output must equal the input
// byte for byte.
TEST(ShadeRelief, RastersWithoutInteriorAreCopied)
{
    const Bytes dem = testing_support::random_bytes(2 * 7, 3);
    EXPECT_EQ(shade(dem, 7, 2, Light::top, 1.0F), dem);
    EXPECT_EQ(shade(dem, 2, 7, Light::right, 1.0F), dem);
}

// Every way, on rasters wide enough for whole vector blocks and a partial
// one, on noise (every difference) and on gentle slopes (small ones).
TEST(ShadeRelief, EveryWayMatchesThePlainRuleOnRandomRasters)
{
    // The interior is 99 pixels wide, an odd number, so a vector block of any even width leaves a
    // remainder for the kernel to finish.
    const int width = 101;
    const int height = 13;
    const Bytes noise = testing_support::random_bytes(std::size_t(width) * height, 11);
    Bytes slopes = noise;
    for (std::size_t i = 1; i < slopes.size(); ++i) {
        // Each byte moves by -2 to 2 from the one before it, wrapping modulo 256. Apart from
        // wraps, neighbouring columns therefore differ by at most 6 over three rows, while rows
        // lie 101 steps apart and can differ more.
        slopes[i] = std::uint8_t(slopes[i - 1] + noise[i] % 5 - 2);
    }
    for (const Bytes& dem : {noise, slopes}) {
        for (Light light : every_light()) {
            // The list holds scales where rounding decides the byte. At -1e-7, a g of 38 gives a
            // value that rounds to 128.0F, but 39 lands on the next float below and truncates to
            // 127. A kernel that rounds at another point would differ there. The scales of 3e38
            // test saturation, and 1e-40 is subnormal.
            for (float scale : {1.0F, 0.5F, 0.1F, -0.3F, 1.999999F, 1e-7F, -1e-7F, 0.0F, 3e38F,
                                -3e38F, 0.33333334F, 2.0F / 3.0F, 1.0F / 765.0F, 17.3F, 1e-40F}) {
                const Bytes expected = shade_plainly(dem, width, height, light, scale);
                for (const relief::VectorKernels* kernels : every_way()) {
                    // A fresh copy for each way, because shading in place would otherwise feed one
                    // way's output to the next.
                    Bytes shaded = dem;
                    relief::shade_relief_with(shaded, width, height, light, scale, kernels);
                    EXPECT_EQ(shaded, expected) << "light " << static_cast<int>(light) << ", scale "
                                                << scale << ", " << way_name(kernels);
                }
            }
        }
    }
}

// The vector kernels give the rule's own values for the scales people use,
// so that a run with them never falls back to the slower table.
TEST(VectorKernels, GiveTheRulesValuesForEveryDifferenceAtCommonScales)
{
    for (const relief::VectorKernels* kernels : relief::runnable_vector_kernels()) {
        for (float scale : {1.0F, -1.0F, 0.5F, 2.5F, 4.0F, -4.0F, 10.0F, 20.0F, -20.0F, 0.25F, 8.0F}) {
            const relief::ShadeTable values = relief::vector_values(*kernels, scale);
            // The table runs from the most negative difference to the most positive, so g is
            // stored at g + max_difference and the first entry belongs to -max_difference. ASSERT
            // ends the test at the first mismatch instead of reporting one for each later
            // difference.
            for (int g = -relief::max_difference; g <= relief::max_difference; ++g) {
                ASSERT_EQ(values[std::size_t(g + relief::max_difference)], relief::shade_value(g, scale))
                    << kernels->name << ", scale " << scale << ", g " << g;
            }
        }
    }
}

// The expected multiplier and shift stand for multiplier / 2^shift; nullopt marks a scale that
// must be refused.
struct FixedPointCase {
    float scale;
    std::optional<relief::FixedPointScale> fixed;
};

// Whole numbers, halves, quarters ... whose products with every difference
// fit 16 bits are integer arithmetic; the other scales are not.
TEST(FixedPointScale, TakesScalesOfWholeStepsThatFitSixteenBits)
{
    // 2.5 is 5 / 2^1 and 0.375 is 3 / 2^3. The multiplier is bounded by the largest difference: 42
    // * 765 = 32130 fits a signed 16-bit number, 43 * 765 = 32895 does not. 21.25 fails in the
    // same way, as 85 / 4 needs 85 * 765. 1/32768 uses a shift of 15 and is taken, while 1/65536
    // would need 16 and is refused.
    const FixedPointCase cases[] = {
        {2.5F, {{5, 1}}},    {-4.0F, {{-4, 0}}},     {0.375F, {{3, 3}}},         {42.0F, {{42, 0}}},
        {-42.0F, {{-42, 0}}}, {0.0F, {{0, 0}}},      {1.0F / 32768, {{1, 15}}}, {43.0F, std::nullopt},
        {21.25F, std::nullopt}, {0.1F, std::nullopt}, {1.0F / 65536, std::nullopt}, {3e38F, std::nullopt},
    };
    for (const FixedPointCase& c : cases) {
        const auto fixed = relief::fixed_point_scale(c.scale);
        // This has to be an ASSERT: once both sides are known to agree, testing fixed alone is
        // enough before c.fixed is dereferenced below.
        ASSERT_EQ(fixed.has_value(), c.fixed.has_value()) << c.scale;
        if (fixed) {
            EXPECT_EQ(fixed->multiplier, c.fixed->multiplier) << c.scale;
            EXPECT_EQ(fixed->shift, c.fixed->shift) << c.scale;
        }
    }
}

TEST(VectorKernels, GiveTheRulesValuesForEveryDifferenceInFixedPoint)
{
    for (const relief::VectorKernels* kernels : relief::runnable_vector_kernels()) {
        for (float scale : {2.5F, -4.0F, 0.375F, 42.0F, -42.0F, 0.0F, 1.0F / 32768, 20.0F, 10.25F, -0.5F}) {
            // The optional is dereferenced without a check, so a scale added to this list must be
            // one that fixed_point_scale accepts. 10.25 qualifies as 41 / 4, since 41 * 765 =
            // 31365. Passing the fixed-point form selects the other overload of vector_values,
            // while the expected bytes still come from the float rule.
            const relief::ShadeTable values = relief::vector_values(*kernels, *relief::fixed_point_scale(scale));
            for (int g = -relief::max_difference; g <= relief::max_difference; ++g) {
                ASSERT_EQ(values[std::size_t(g + relief::max_difference)], relief::shade_value(g, scale))
                    << kernels->name << ", scale " << scale << ", g " << g;
            }
        }
    }
}

// Which flank of a cone (higher bytes are higher ground) each answer lights:
// what the documentation tells a user to expect, checked on the arithmetic.
struct FlankCase {
    const char* name;
    relief::Light light;
    float scale;
    // Must be "top", "bottom", "left" or "right", the keys of the maps in the test; at() throws
    // for anything else.
    const char* bright;  // the flank facing this side of the image is bright
};

class LitFlank : public ::testing::TestWithParam<FlankCase> {};

TEST_P(LitFlank, IsTheOneTheDocumentationNames)
{
    const int side = 41;
    const int centre = 20;
    Bytes cone(std::size_t(side) * side);
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const double distance = std::hypot(r - centre, c - centre);
            // The height falls by 4 per pixel from 220 at the centre. The corners, about 28.3
            // pixels away, still hold 106, so the cast never sees a negative value.
            cone[std::size_t(r) * side + c] = std::uint8_t(220.0 - 4.0 * distance);
        }
    }
    relief::shade_relief(cone, side, side, GetParam().light, GetParam().scale);
    // Reads cone after it was shaded in place, so these are grey values and no longer heights.
    const auto at = [&](int r, int c) { return int{cone[std::size_t(r) * side + c]}; };
    const std::map<std::string, int> flanks{{"top", at(centre - 10, centre)},
                                            {"bottom", at(centre + 10, centre)},
                                            {"left", at(centre, centre - 10)},
                                            {"right", at(centre, centre + 10)}};
    const std::map<std::string, std::string> opposite{
        {"top", "bottom"}, {"bottom", "top"}, {"left", "right"}, {"right", "left"}};
    const std::string bright = GetParam().bright;
    // Light from the top at scale 4 shows the sizes involved. Ten rows above the centre the row
    // sums are 538 and, one row further down, 550, so g is -12 and the pixel is 128 - 48 = 80. Ten
    // rows below the centre g is +12 and the pixel is 176. Both are well clear of 128, the value
    // of flat ground.
    EXPECT_GT(flanks.at(bright), 128) << bright;
    EXPECT_LT(flanks.at(opposite.at(bright)), 128) << opposite.at(bright);
}

// Each light appears with both signs of the scale, because negating it must swap the bright and
// the dark flank.
INSTANTIATE_TEST_SUITE_P(
    Cone, LitFlank,
    ::testing::Values(FlankCase{"TopPositiveLightsTheBottom", Light::top, 4.0F, "bottom"},
                      FlankCase{"TopNegativeLightsTheTop", Light::top, -4.0F, "top"},
                      FlankCase{"BottomPositiveLightsTheTop", Light::bottom, 4.0F, "top"},
                      FlankCase{"BottomNegativeLightsTheBottom", Light::bottom, -4.0F, "bottom"},
                      FlankCase{"RightPositiveLightsTheLeft", Light::right, 4.0F, "left"},
                      FlankCase{"RightNegativeLightsTheRight", Light::right, -4.0F, "right"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PictureFormat, NeedsTheWholeSignature)
{
    // Turns a missing format into "none" so that each check is a plain comparison. The default
    // size of 1000 is the one the BMP header below declares.
    const auto format = [](Bytes head, std::uint64_t size = 1000) {
        return relief::picture_format(head, size).value_or("none");
    };
    EXPECT_EQ(format({'I', 'I', '*', 0, 8}), "TIFF");
    EXPECT_EQ(format({'I', 'I', '*', 1}), "none");
    // Only the last byte is wrong here, 0 in place of a line feed, so a check that stopped after
    // "PNG" would wrongly accept it.
    EXPECT_EQ(format({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 0}), "none");
    EXPECT_EQ(format({0xFF, 0xD8, 0xFF, 0xDB}), "JPEG");
    EXPECT_EQ(format({0xFF, 0xD8, 0xFF, 0x10}), "none");
    EXPECT_EQ(format({'G', 'I', 'F', '8', '8', 'a'}), "none");
    // The four bytes after "BM" are a little-endian file size: 0xE8 + 0x03 * 256 = 1000. Two
    // letters alone are weak evidence, so the same head with a size of 1001 must be refused.
    EXPECT_EQ(format({'B', 'M', 0xE8, 0x03, 0, 0}), "BMP");
    EXPECT_EQ(format({'B', 'M', 0xE8, 0x03, 0, 0}, 1001), "none");
    EXPECT_EQ(format({'P', '6', ' '}), "PNM");
    EXPECT_EQ(format({'P', '7', '\n'}), "none");
    // The digit would do, but no white space follows it, so the signature is incomplete.
    EXPECT_EQ(format({'P', '2'}), "none");
}

}  // namespace
