// The merge of a second view into the anaglyph, pixel by pixel and row by
// row, and the frame and levels a view is given before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <string>

#include "anaglyph/merge.hpp"
#include "anaglyph/view_finish.hpp"
#include "tests/support/testing_support.hpp"

namespace {

using testing_support::Bytes;

// The fields are int, so a failing case prints its bytes as numbers rather than as characters.
struct PixelCase {
    int anaglyph;
    int view;
    int merged;
};

class MergePixel : public ::testing::TestWithParam<PixelCase> {};

// The two view nibbles are not symmetric: only the high one reaches the result. For 0x37 with
// 0xA5, red 3 stays and green becomes 0xA, giving 0x3A, while the low nibbles 7 and 5 vanish.
TEST_P(MergePixel, KeepsRedAndTakesGreenFromTheViewsHighNibble)
{
    const PixelCase c = GetParam();
    const std::uint8_t merged = anaglyph::merge_pixel(std::uint8_t(c.anaglyph), std::uint8_t(c.view));
    EXPECT_EQ(merged, c.merged) << std::hex << c.anaglyph << " with " << c.view;
    // The colours a picture shows of it: red and green, each 0 ... 15.
    EXPECT_EQ(anaglyph::red_of(merged), c.merged >> 4);
    EXPECT_EQ(anaglyph::green_of(merged), c.merged & 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergePixel,
                         ::testing::Values(PixelCase{0x37, 0xA5, 0x3A},
                                           PixelCase{0x00, 0x00, 0x01},  // 0 becomes 1
                                           PixelCase{0x0F, 0x0F, 0x01},
                                           PixelCase{0xFF, 0xFF, 0xFE},  // 255 becomes 254
                                           PixelCase{0xF0, 0xF0, 0xFE},
                                           PixelCase{0x00, 0x10, 0x01},  // 1 stays 1
                                           PixelCase{0xF0, 0xE9, 0xFE},  // 254 stays 254
                                           PixelCase{0x10, 0x0F, 0x10},
                                           PixelCase{0x0F, 0xF0, 0x0F}),
                         [](const auto& info) {
                             // "Anaglyph37View_A5": both bytes in hexadecimal.
                             const auto hex = [](int byte) {
                                 const char* digits = "0123456789ABCDEF";
                                 // The one-character string comes first so that + appends the
                                 // second digit to it; two plain chars would add up to a number.
                                 return std::string(1, digits[byte >> 4]) + digits[byte & 15];
                             };
                             // GoogleTest needs a distinct name for each case, made of letters,
                             // digits and underscores. No two cases above share both bytes, so a
                             // new case must differ in at least one of them.
                             return "Anaglyph" + hex(info.param.anaglyph) + "View" + hex(info.param.view);
                         });

// The merge step by step: shift the view row in place, then merge.
Bytes merge_plainly(Bytes anaglyph, Bytes view, int width, int height)
{
    for (int r = 0; r < height; ++r) {
        std::uint8_t* p = view.data() + std::size_t(r) * width;
        std::uint8_t* a = anaglyph.data() + std::size_t(r) * width;
        // Runs from right to left so that each pixel is read before it is overwritten; the other
        // way, the first 20 pixels would repeat along the row. Columns 0 to 19 keep their own
        // pixels, and a row of 20 or fewer is not shifted at all.
        for (int k = width - 1 - 20; k >= 0; --k) {
            p[k + 20] = p[k];
        }
        for (int k = 0; k < width; ++k) {
            // Plain arithmetic in place of masks: 0x37 with 0xA5 is 55 - 7 + 10 = 58, or 0x3A. The
            // sum is at most 240 + 15 = 255, so it fits a byte once the two end values are
            // replaced.
            int m = a[k] - a[k] % 16 + p[k] / 16;
            if (m == 0) {
                m = 1;
            }
            if (m == 255) {
                m = 254;
            }
            a[k] = std::uint8_t(m);
        }
    }
    return anaglyph;
}

// The anaglyph is a copy that the merge changes in place, which lets a test keep its input for
// comparison.
Bytes merged(Bytes anaglyph, const Bytes& view, int width, int height)
{
    anaglyph::merge_view(anaglyph, view, width, height, anaglyph::view_shift);
    return anaglyph;
}

TEST(MergeView, ShiftsTheViewTwentyPixelsRight)
{
    const int width = 64;
    Bytes view(width);
    for (int c = 0; c < width; ++c) {
        // The cast drops the bits above the byte: column 17 gives 0x110, stored as 0x10, so its
        // green is 1.
        view[c] = std::uint8_t(c << 4);  // column c has green c % 16
    }
    // Red 5 keeps each result between 0x50 and 0x5F, away from the replaced values 0 and 255.
    const Bytes out = merged(Bytes(width, 0x50), view, width, 1);
    for (int c = 0; c < width; ++c) {
        // Column 19 still shows its own green, 3, while column 20 shows that of column 0.
        const int source = c < 20 ? c : c - 20;
        EXPECT_EQ(out[c], 0x50 | (source & 0x0F)) << "column " << c;
    }
}

// Every kernel this processor runs, on widths around its register width.
TEST(MergeView, EveryKernelMatchesTheInPlaceShiftOnRandomRasters)
{
    for (const anaglyph::MergeKernels* kernels : anaglyph::runnable_merge_kernels()) {
        // Less the shift of 20, the widths 85, 53 and 37 leave 65, 33 and 17 pixels, one more than
        // 64, 32 and 16. Width 21 shifts a single pixel, and 20 and 5 shift none.
        for (const int width : {1024, 85, 53, 37, 21, 20, 5}) {
            const int height = 9;
            const Bytes view = testing_support::random_bytes(std::size_t(width) * height, 2);
            Bytes anaglyph = testing_support::random_bytes(std::size_t(width) * height, 1);
            // Computed before the kernel runs, because the kernel overwrites the anaglyph in
            // place.
            const Bytes expected = merge_plainly(anaglyph, view, width, height);
            kernels->merge_view(anaglyph.data(), view.data(), width, height, anaglyph::view_shift);
            EXPECT_EQ(anaglyph, expected) << kernels->name << ", width " << width;
        }
    }
}

TEST(MergeView, KeepsRedAndMergingTwiceChangesNothingMore)
{
    const int width = 1024;
    const int height = 4;
    const Bytes anaglyph = testing_support::random_bytes(std::size_t(width) * height, 5);
    const Bytes view = testing_support::random_bytes(std::size_t(width) * height, 6);
    const Bytes once = merged(anaglyph, view, width, height);
    // This holds for the replaced values too: a red 0 and green 0 stored as 1 merge to 0 again and
    // are stored as 1 again.
    EXPECT_EQ(merged(once, view, width, height), once);
    for (std::size_t i = 0; i < once.size(); ++i) {
        // Turning 0 into 1 or 255 into 254 touches only the low nibble, so red survives there as
        // well. ASSERT stops at the first wrong byte instead of reporting thousands.
        ASSERT_EQ(once[i] & 0xF0, anaglyph[i] & 0xF0) << "byte " << i;
    }
}

// Every grey becomes the level below or above it, and over any 8 x 8 patch
// of the screen the levels' mean stays within 3 greys of it: no band 17
// greys wide shows where the merge keeps 4 bits.
TEST(ViewLevels, EveryGreyKeepsItsMeanOverAnyPatchOfTheScreen)
{
    for (int grey = 0; grey < 256; ++grey) {
        for (const auto& [column, row] : {std::pair{0, 0}, std::pair{517, 3}, std::pair{1000, 1016}}) {
            int sum = 0;
            for (int y = row; y < row + 8; ++y) {
                for (int x = column; x < column + 8; ++x) {
                    const int level = anaglyph::dithered(std::uint8_t(grey), anaglyph::screen_threshold(x, y));
                    ASSERT_EQ(level % 17, 0) << grey;
                    ASSERT_LE(std::abs(level - grey), 16) << grey;
                    ASSERT_EQ(level >> 4, level / 17) << "the merge keeps the level of " << grey;
                    sum += level;
                }
            }
            EXPECT_NEAR(sum / 64.0, grey, 3.0) << "grey " << grey << " at " << column << ", " << row;
        }
    }
    EXPECT_EQ(anaglyph::dithered(0, 0xFFFFFFFFU), 0);
    EXPECT_EQ(anaglyph::dithered(255, 0), 255);
    EXPECT_EQ(anaglyph::dithered(34, 0xFFFFFFFFU), 34);
}

// The right view's frame lies the merge's shift to the left of the left
// view's: on the screen both eyes' pictures end at the same columns.
TEST(ViewFrame, BlackensWhatLiesOutsideTheEyesFrameOnTheScreen)
{
    constexpr int width = 64;
    constexpr int height = 6;
    const anaglyph::Frame frame{25, 60, 1, 5};
    for (const anaglyph::Eye eye : {anaglyph::Eye::left, anaglyph::Eye::right}) {
        Bytes view(std::size_t(width) * height, 136);
        anaglyph::finish_view(view, width, height, eye, frame);
        const int first = eye == anaglyph::Eye::left ? 25 : 25 - anaglyph::view_shift;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const bool shown = row >= 1 && row < 5 && column >= first && column < first + 35;
                EXPECT_EQ(view[std::size_t(row) * width + column], shown ? 136 : 0)
                    << (eye == anaglyph::Eye::left ? "left" : "right") << " view at " << column << ", " << row;
            }
        }
    }
}

}  // namespace
