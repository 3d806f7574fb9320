/*
 * Checks that a log held in memory gives the same summary and records as the log read in pieces,
 * that holding it takes an exact amount from a byte budget, and that coverage windows show each
 * byte the records touch once, in rising order. Logs are built as text, put behind a byte source
 * and summarised first, because a PatchLog pairs a source with its summary. The coverage test
 * works out its expected answers in a map while it writes the log.
 */
#include "formats/tiger.h"
#include "patchlog/coverage.h"
#include "patchlog/log_format.h"
#include "patchlog/patch_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

namespace cdrm {
namespace {

// Bytes that can only be read in pieces, as a file is: nothing is looked at in place.
class ReadOnlyBytes final : public ByteSource {
public:
    // Keeps a reference and no copy, so the string must outlive this object.
    explicit ReadOnlyBytes(const std::string& text) : text_(text) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(text_.size()); }
    [[nodiscard]] bool read(std::int64_t position, void* buffer, std::size_t count) const override {
        // Subtracting the count from the size avoids a sum of position and count that could
        // overflow. A count larger than the text makes the right side negative, so every position
        // is refused; a read that ends exactly at the end passes.
        if (position < 0 || position > size() - static_cast<std::int64_t>(count)) {
            return false;
        }
        std::memcpy(buffer, text_.data() + position, count);
        return true;
    }

private:
    const std::string& text_;
};

// The header, the locators and the window walk take their sizes from these two constants, so that
// a log agrees with itself.
constexpr std::uint32_t original = 0x40000;
constexpr std::uint32_t block_size = 0x3000;

// Ends without a line break; what is appended has to bring its own.
std::string header_line() {
    return log_header_text({original,
                            static_cast<std::uint32_t>(size_after_append(original, block_size)),
                            "bigfile.000.tiger"});
}

// Only the place and the two old values vary, while the new offset and size are the same for each
// locator. Seed 7 gives the old offset 7 and the old size 0x5a5d.
LocatorRecord locator_at(std::uint32_t position, std::uint32_t seed) {
    return {position,
            0x1e0000,
            seed,
            seed ^ 0x5a5a,
            static_cast<std::uint32_t>(align_to_block(original)),
            block_size};
}

std::vector<LogRecord> records_of(const PatchLog& log, bool& whole) {
    std::vector<LogRecord> records;
    // False in whole does not empty the list: the records handed over before the walk stopped are
    // still returned.
    whole = for_each_record(log, [&](const LogRecord& record) { records.push_back(record); });
    return records;
}

void expect_same_records(const std::vector<LogRecord>& a, const std::vector<LogRecord>& b) {
    // A difference in length leaves this helper before the loop can index past the shorter list,
    // but the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].kind, b[i].kind) << i;
        // Both parts are compared whatever the kind, so the part a record does not use must match
        // as well.
        EXPECT_EQ(std::memcmp(&a[i].size, &b[i].size, sizeof a[i].size), 0) << i;
        EXPECT_EQ(std::memcmp(&a[i].locator, &b[i].locator, sizeof a[i].locator), 0) << i;
    }
}

// A log held after one read says, record by record, what it says read in pieces.
TEST(HeldLog, ReadsAsTheLogReadInPieces) {
    const std::string good = header_line() + size_record_text({0x100, 1, 2}, "\n") +
                             locator_record_text(locator_at(0x200, 7), "\r\n") +
                             size_record_text({0x300, 3, 4}, "\n");
    // No results are written beside the cases, since the reading in pieces is the measure for the
    // held one. The last locator's position equals the original size, one past the last original
    // byte.
    const std::string cases[] = {
        good,
        good + "\n",
        good + "\n\n",
        header_line(),
        header_line() + "\nreplace: 100 1 2",
        header_line() + "\n" + std::string(70000, '1') + "\x01",
        header_line() + "\n" + std::string(65535, ' ') + "\r\r\nreplace: 100 1 2",
        header_line() + "\nreplace: 100 1 2\x7f",
        header_line() + "\nreplace: 123456789 1 2",
        header_line() + "\nreplace: 12345678 1 2",
        header_line() + "\nreplace: 00000100 00000001 000000029",
        header_line() + "\n" + locator_record_text(locator_at(original, 1), ""),
        "junk\nmore",
        "",
    };
    for (const std::string& text : cases) {
        // Cut short because some cases run to tens of thousands of characters.
        SCOPED_TRACE(text.substr(0, 120));
        const ReadOnlyBytes pieces(text);
        const LogSummary read = summarize_patch_log(pieces);
        // Holding a log lowers the budget passed in, so each case starts with a full one.
        std::int64_t budget = held_log_text_budget;
        const std::shared_ptr<const HeldLogText> held = hold_log_text(pieces, budget);
        // A damaged log is still held as text; only the empty one gives null.
        ASSERT_EQ(held == nullptr, text.empty());
        if (!held) {
            continue;
        }
        const LogSummary kept = summarize_patch_log(*held);
        EXPECT_EQ(kept.damage.kind, read.damage.kind);
        EXPECT_EQ(kept.damage.line, read.damage.line);
        EXPECT_EQ(kept.records, read.records);
        EXPECT_EQ(kept.locator_records, read.locator_records);
        EXPECT_EQ(kept.block_offset, read.block_offset);
        EXPECT_EQ(kept.header.archive_name, read.header.archive_name);
        // A text can be held without its records: for a damaged log the pointer is set, yet
        // is_held is false.
        EXPECT_EQ(is_held(*held), read.ok());
        bool whole_read = false;
        bool whole_held = false;
        const auto from_pieces = records_of(PatchLog{&pieces, read}, whole_read);
        const auto from_held = records_of(PatchLog{held.get(), kept}, whole_held);
        // The two results are compared with each other and not with true, as damaged logs are
        // among the cases.
        EXPECT_EQ(whole_read, whole_held);
        expect_same_records(from_pieces, from_held);
    }
}

TEST(HeldLog, BudgetBoundsWhatIsHeld) {
    std::string text = header_line();
    for (std::uint32_t i = 0; i < 100; ++i) {
        text += size_record_text({0x100 + 8 * i, i, i + 1}, "\n");
    }
    const ReadOnlyBytes pieces(text);
    const auto size = static_cast<std::int64_t>(text.size());

    std::int64_t too_little = size - 1;
    EXPECT_EQ(hold_log_text(pieces, too_little), nullptr);
    // A refusal takes nothing from the budget.
    EXPECT_EQ(too_little, size - 1);

    // The text alone fits: it is held, and its records are read from it again.
    std::int64_t text_only = size;
    const auto held = hold_log_text(pieces, text_only);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(is_held(*held));
    // The text used up the whole budget, which left nothing for the parsed records.
    EXPECT_EQ(text_only, 0);
    const LogSummary summary = summarize_patch_log(*held);
    EXPECT_EQ(summary.records, 100u);
    bool whole = false;
    EXPECT_EQ(records_of(PatchLog{held.get(), summary}, whole).size(), 100u);
    EXPECT_TRUE(whole);

    std::int64_t plenty = held_log_text_budget;
    const auto all = hold_log_text(pieces, plenty);
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(is_held(*all));
    // The cost is the length of the text plus one LogRecord for each of the 100 records.
    EXPECT_EQ(plenty,
              held_log_text_budget - size - 100 * static_cast<std::int64_t>(sizeof(LogRecord)));
}

// What each covered byte must come to, worked out the long way.
struct ByteRule {
    // Set by the first record that covers the byte and left alone by later ones.
    unsigned char old_value = 0;
    // Replaced by each covering record, and meaningful only while last_new_known is true.
    unsigned char last_new = 0;
    bool last_new_known = false;
    // Stays true once set; from then on any value may be the byte's new one.
    bool any_unknown = false;
    std::set<int> news;
};

// Spreads a four-byte value over its bytes, lowest first: 0x0102 at 0x100 puts 2 at 0x100 and 1 at
// 0x101. Calls must follow the order of the records, since the first one decides the old value and
// the last one the new.
void cover(std::map<std::uint32_t, ByteRule>& rules, std::uint32_t position,
           std::uint32_t old_value, std::uint32_t new_value, bool known) {
    for (std::uint32_t b = 0; b < 4; ++b) {
        const auto old_byte = static_cast<unsigned char>(old_value >> (8 * b));
        const auto new_byte = static_cast<unsigned char>(new_value >> (8 * b));
        // An entry that exists is left as it is, and first tells whether this call made it.
        const auto [rule, first] = rules.try_emplace(position + b);
        if (first) {
            rule->second.old_value = old_byte;
        }
        rule->second.last_new = new_byte;
        rule->second.last_new_known = known;
        rule->second.any_unknown = rule->second.any_unknown || !known;
        if (known) {
            rule->second.news.insert(new_byte);
        }
    }
}

// Logs of scattered, neighbouring and overlapping records, read as windows
// of every size, held and in pieces, give each byte its rule once.
TEST(Coverage, WindowsGiveEachCoveredByteItsRule) {
    // The fixed seed gives the same logs on every run.
    std::mt19937 random(24);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const bool overlapping = round % 2 == 1;
        // Odd rounds overlap and the count changes at round 20, so both layouts are tried with
        // both lengths.
        const int count = round < 20 ? 300 : 3000;
        std::string text = header_line();
        std::map<std::uint32_t, ByteRule> rules;
        // In the even rounds i ^ 1 swaps neighbours: i = 0, 1, 2, 3 gives the positions 0x120,
        // 0x100, 0x160, 0x140. Steps of 32 keep the 12 bytes of a locator clear of the next
        // record.
        for (int i = 0; i < count; ++i) {
            // Apart and ascending but for steps back, as a table walk writes them, or anywhere.
            const std::uint32_t position = overlapping
                                               ? 0x100 + random() % 0x800
                                               : 0x100 + 32 * (static_cast<std::uint32_t>(i) ^ 1);
            const std::uint32_t old_value = random() % 4;
            const std::uint32_t new_value = random();
            if (random() % 2 == 0) {
                text += size_record_text({position, old_value, new_value}, "\n");
                cover(rules, position, old_value, new_value, true);
            } else {
                const LocatorRecord locator = locator_at(position, old_value);
                text += locator_record_text(locator, "\n");
                // A locator record has no new value for its first four bytes, so they are marked
                // unknown and the 0 is never compared.
                cover(rules, position, locator.old_archive, 0, false);
                cover(rules, position + 4, locator.old_cdrm_offset, locator.new_cdrm_offset, true);
                cover(rules, position + 8, locator.old_cdrm_size, locator.new_cdrm_size, true);
            }
        }
        const ReadOnlyBytes pieces(text);
        std::int64_t budget = held_log_text_budget;
        const auto held = hold_log_text(pieces, budget);
        ASSERT_NE(held, nullptr);
        const LogSummary summary = summarize_patch_log(*held);
        ASSERT_TRUE(summary.ok());
        // Both sources carry the same text, so the summary made from the held one serves for both.
        for (const ByteSource* source : {static_cast<const ByteSource*>(&pieces),
                                         static_cast<const ByteSource*>(held.get())}) {
            for (const std::size_t capacity :
                 {std::size_t{1024}, CoverageWindow::default_capacity}) {
                const PatchLog log{source, summary};
                const PatchLog* logs[] = {&log};
                // Kept outside the callback so that it runs on from window to window. The map is
                // sorted by position, so a byte that is repeated, missing or out of order no
                // longer matches its rule.
                auto rule = rules.begin();
                const bool whole = for_each_window(
                    logs, original,
                    [&](const CoverageWindow& window) {
                        for (const CoveredByte& byte : window.bytes()) {
                            EXPECT_TRUE(rule != rules.end() && rule->first == byte.position);
                            // A failed EXPECT does not stop the callback, so this leaves before
                            // the rule is used, possibly at the map's end.
                            if (rule == rules.end() || rule->first != byte.position) {
                                return false;
                            }
                            const ByteRule& expected = rule->second;
                            EXPECT_EQ(byte.old_value, expected.old_value);
                            EXPECT_EQ(byte.last_new_known, expected.last_new_known);
                            if (expected.last_new_known) {
                                EXPECT_EQ(byte.last_new, expected.last_new);
                            }
                            // Steps of 17 try 16 values from 0 to 255, both ends included.
                            for (int value = 0; value < 256; value += 17) {
                                EXPECT_EQ(
                                    window.may_be_new(byte, static_cast<unsigned char>(value)),
                                    expected.any_unknown || expected.news.count(value) > 0);
                            }
                            ++rule;
                        }
                        return true;
                    },
                    capacity);
                EXPECT_TRUE(whole);
                // Rules left over would be covered bytes that no window showed.
                EXPECT_TRUE(rule == rules.end());
            }
        }
    }
}

} // namespace
} // namespace cdrm
