/*
 * Builds random sample games, runs the tool over each archive one to four times, then runs it once
 * more to reverse, and compares the result with the bytes read before the first patch. Each patch
 * starts from the archive the previous one left.
 */
#include "fixture/fixture.h"
#include "fixture/run_tool.h"
#include "sample_game.h"

#include <gtest/gtest.h>

#include <random>

namespace cdrm::test {
namespace {

// For many generated archives, a chain of one to four patches (each with a block
// of its own, with and without the additional-asset pass) is undone by one
// reversal back to every original byte.
TEST(RoundTrip, ReversalRestoresEveryByteAfterChainsOfPatches) {
    // The seed is fixed so a failing round can be repeated. Every draw shares this engine, so
    // adding or reordering a pick changes all later rounds.
    std::mt19937 random(20261222);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 16; ++round) {
        TempDir dir;
        sample::Options options;
        options.seed = static_cast<std::uint32_t>(round + 1);
        options.entries = static_cast<std::uint32_t>(pick(3, 60));
        options.max_sections = static_cast<std::uint32_t>(pick(1, 10));
        options.target_drms = static_cast<std::uint32_t>(pick(1, 3));
        options.shared_locators = static_cast<std::uint32_t>(pick(0, 6));
        options.target_sections = static_cast<std::uint32_t>(pick(1, 8));
        // Needs target_sections drawn first, as it is the upper bound: with 1 section, only number
        // 1 can come up.
        options.section_number =
            static_cast<std::uint32_t>(pick(1, static_cast<int>(options.target_sections)));
        options.block_size = pick(0, 6000);
        options.asset_size = pick(1, 40000);
        sample::Files files;
        std::string error;
        ASSERT_TRUE(sample::write_sample(dir.path(), options, files, error)) << error;
        const Bytes original = read_file(files.archive);

        const int patches = pick(1, 4);
        std::string chain;
        for (int p = 0; p < patches; ++p) {
            write_file(files.block, pattern(static_cast<std::size_t>(pick(0, 9000)),
                                            static_cast<unsigned char>(p)));
            const bool additional = pick(0, 1) == 1;
            // Spells the chain for the failure message: "sA" is a plain patch followed by one with
            // the additional pass.
            chain += additional ? "A" : "s";
            const ToolRun run =
                run_tool({files.game, files.source_drm, std::to_string(options.section_number),
                          files.asset, files.block, files.archive, additional ? "1" : "0"},
                         dir.path());
            ASSERT_NE(run.output.find("Patching all CDRM reference"), std::string::npos)
                << run.output;
        }
        // Without this, patches that changed nothing would let the comparison after the reversal
        // pass.
        ASSERT_NE(read_file(files.archive), original);

        // Naming the oldest log undoes the whole chain, and the reversal must run inside the game
        // folder.
        run_tool({files.game, "tiger_patch.log"}, files.game);

        EXPECT_EQ(read_file(files.archive), original) << "round " << round << " chain " << chain;
        EXPECT_TRUE(snapshot(files.game + "\\Tools").empty()) << "round " << round;
    }
}

} // namespace
} // namespace cdrm::test
