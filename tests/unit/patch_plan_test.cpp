/*
 * Checks a PatchPlan against a plain model of the same work. The plan collects rewrites of sizes
 * and locators, and its lay_over and touches must agree with written and set_by, which replay
 * plan.rewrite(i) in order over a whole buffer. The other tests cover the rewrites handed back,
 * the log and console text made from them, and the bound on their number. Locator rewrites all
 * take their new values from the one target, so a call passes just a position and the old values.
 */
#include "inject/patch_plan.h"

#include "formats/little_endian.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cdrm {
namespace {

constexpr LocatorTarget target{0x140000, 0x12345800, 0x4321};

// The bytes a run of rewrites leaves, applied one after another as patch
// mode writes them.
std::vector<unsigned char> written(const PatchPlan& plan, std::size_t size) {
    // 0xEE stands for a byte no rewrite has reached. The test fills its own buffers with the same
    // value, so a plan that writes outside its rewrites shows up as a difference.
    std::vector<unsigned char> bytes(size, 0xEE);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRewrite rewrite = plan.rewrite(i);
        if (rewrite.is_locator) {
            // A locator is three 32-bit values in a row, 12 bytes in all: archive, offset, size.
            // The old values are not written; they matter for the log.
            store_u32(bytes.data() + rewrite.locator.position, rewrite.archive_value);
            store_u32(bytes.data() + rewrite.locator.position + 4, rewrite.locator.new_cdrm_offset);
            store_u32(bytes.data() + rewrite.locator.position + 8, rewrite.locator.new_cdrm_size);
        } else {
            store_u32(bytes.data() + rewrite.size.position, rewrite.size.new_value);
        }
    }
    return bytes;
}

// Marks which bytes any rewrite covers. It is kept apart from written because a rewrite may happen
// to store 0xEE, which the bytes alone could not tell from an untouched one.
std::vector<bool> set_by(const PatchPlan& plan, std::size_t size) {
    std::vector<bool> set(size, false);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRewrite rewrite = plan.rewrite(i);
        const std::uint32_t at =
            rewrite.is_locator ? rewrite.locator.position : rewrite.size.position;
        for (std::uint32_t b = 0; b < (rewrite.is_locator ? 12u : 4u); ++b) {
            set[at + b] = true;
        }
    }
    return set;
}

// Many rewrites that overlap in every way, among them repeats at one position
// (as an asset log that names a field again and again): a read through the
// plan shows what writing them all in order leaves, and nothing else.
TEST(PatchPlanBytes, ReadsShowWhatTheRewritesInOrderLeave) {
    // The span sets how crowded the positions are: 3000 rewrites on 40 positions repeat
    // constantly, while 5000 positions leave gaps and partial overlaps. The highest byte reached
    // is 4999 + 11 = 5010, inside the 6000-byte buffer. Seeding with the span makes a failure
    // repeatable.
    for (const std::uint32_t span : {40u, 300u, 5000u}) {
        std::mt19937 random(span);
        PatchPlan plan(target);
        constexpr std::size_t size = 6000;
        for (int i = 0; i < 3000; ++i) {
            const std::uint32_t at = random() % span;
            if (random() % 2 == 0) {
                plan.rewrite_body_size({at, 7, static_cast<std::uint32_t>(random())});
            } else {
                plan.rewrite_locator({at, 1, 2, 3});
            }
            // Comparing at intervals, not just at the end, shows that rewrites added after a read
            // are seen by the next one.
            if (i % 250 == 0 || i == 2999) {
                const std::vector<unsigned char> expected = written(plan, size);
                const std::vector<bool> set = set_by(plan, size);
                std::vector<unsigned char> seen(size, 0xEE);
                plan.lay_over(0, seen.data(), seen.size());
                ASSERT_EQ(seen, expected) << span << " after " << i;
                // Five-byte reads at steps of seven begin at every alignment and cut rewrites at
                // either edge. The last one starts at 5999 = 7 * 857 and is shortened to a single
                // byte.
                for (std::size_t at_byte = 0; at_byte < size; at_byte += 7) {
                    unsigned char piece[5];
                    std::fill(std::begin(piece), std::end(piece), 0xEE);
                    const std::size_t count = std::min<std::size_t>(5, size - at_byte);
                    plan.lay_over(static_cast<std::int64_t>(at_byte), piece, count);
                    bool touched = false;
                    for (std::size_t b = 0; b < count; ++b) {
                        ASSERT_EQ(piece[b], expected[at_byte + b]) << span << " at " << at_byte;
                        touched = touched || set[at_byte + b];
                    }
                    // The end passed to touches is exclusive: a rewrite that starts at at_byte +
                    // count must not count.
                    ASSERT_EQ(plan.touches(static_cast<std::int64_t>(at_byte),
                                           static_cast<std::int64_t>(at_byte + count)),
                              touched)
                        << span << " at " << at_byte;
                }
            }
        }
    }
}

TEST(PatchPlanBytes, RewritesComeBackWithTheTargetsValues) {
    PatchPlan plan(target);
    plan.rewrite_body_size({0x40, 0x1000, 0x0fc0});
    plan.rewrite_locator({0x90, 0x1e0000, 0x800, 0x300});
    ASSERT_EQ(plan.size(), 2u);
    const PlannedRewrite size = plan.rewrite(0);
    EXPECT_FALSE(size.is_locator);
    EXPECT_EQ(size.size.position, 0x40u);
    EXPECT_EQ(size.size.old_value, 0x1000u);
    EXPECT_EQ(size.size.new_value, 0x0fc0u);
    const PlannedRewrite locator = plan.rewrite(1);
    EXPECT_TRUE(locator.is_locator);
    EXPECT_EQ(locator.archive_value, target.archive_value);
    EXPECT_EQ(locator.locator.position, 0x90u);
    EXPECT_EQ(locator.locator.old_archive, 0x1e0000u);
    EXPECT_EQ(locator.locator.old_cdrm_offset, 0x800u);
    EXPECT_EQ(locator.locator.old_cdrm_size, 0x300u);
    EXPECT_EQ(locator.locator.new_cdrm_offset, target.new_cdrm_offset);
    EXPECT_EQ(locator.locator.new_cdrm_size, target.new_cdrm_size);

    // Each record follows its line break, so the text can be appended straight after a header. The
    // records are 35 and 53 characters long, which makes 90 bytes with a one-character break and
    // 92 with two; log_records_size must give the same figure.
    for (const std::string_view line_break : {"\n", "\r\n"}) {
        std::string text;
        EXPECT_TRUE(plan.write_log_records(line_break, [&](std::string_view piece) {
            text += piece;
            return true;
        }));
        const std::string b(line_break);
        EXPECT_EQ(text, b + "replace: 00000040 00001000 00000fc0" + b +
                            "00000090 001e0000 00000800 00000300 12345800 00004321");
        EXPECT_EQ(plan.log_records_size(line_break), static_cast<std::int64_t>(text.size()));
    }
}

// A plan takes no more than its bound; what is asked beyond it is not
// planned, and the plan says so.
TEST(PatchPlanBytes, HoldsNoMoreThanItsBound) {
    PatchPlan plan(target);
    for (std::size_t i = 0; i < PatchPlan::max_rewrites; ++i) {
        // The remainder keeps positions at or below 4095 * 4 = 16380, whatever the bound is.
        plan.rewrite_body_size({static_cast<std::uint32_t>(i % 4096) * 4, 0, 1});
    }
    EXPECT_TRUE(plan.full());
    // Reaching the bound is not yet an overflow; that is reported once a further rewrite has been
    // turned away, and the size then stays as it was.
    EXPECT_FALSE(plan.overflowed());
    plan.rewrite_locator({0, 0, 0, 0});
    EXPECT_TRUE(plan.overflowed());
    EXPECT_EQ(plan.size(), PatchPlan::max_rewrites);
}

// The log and the console come out in pieces of bounded size, and a sink that
// stops them stops them.
TEST(PatchPlanBytes, TextComesInPiecesAndStopsWhenTold) {
    PatchPlan plan(target);
    plan.say("start\n");
    for (std::uint32_t i = 0; i < 20000; ++i) {
        // Each round fills 16 bytes, a locator of 12 and a size right behind it, so no two
        // rewrites overlap. The second argument supplies the console wording: 0x800 is printed as
        // offset 2048, and 20000 as the number after the slash.
        plan.retarget_locator({i * 16, 1, 2, 3}, {0x800, i, 20000, 2});
        plan.rewrite_body_size({i * 16 + 12, 4, 5}, Voice::retarget);
    }
    std::size_t pieces = 0;
    std::size_t largest = 0;
    std::string console;
    EXPECT_TRUE(plan.write_console([&](std::string_view piece) {
        ++pieces;
        largest = std::max(largest, piece.size());
        console += piece;
        return true;
    }));
    EXPECT_GT(pieces, 2u);
    EXPECT_LE(largest, std::size_t{1} << 17);
    EXPECT_EQ(console.rfind("start\nSame asset (offset 2048) found at 4, DRM 0 / 20000, Section 2 "
                            "!\n--Writing Archive 1310720 at offset 0\n",
                            0),
              0u);
    EXPECT_NE(console.find("--Changing filesize from 4 to 5 at Offset 12\n"), std::string::npos);

    std::size_t calls = 0;
    // The sink accepts the first piece and refuses the second, so exactly two calls must be made
    // and the refusal must come back as false.
    EXPECT_FALSE(plan.write_log_records("\n", [&](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

} // namespace
} // namespace cdrm
