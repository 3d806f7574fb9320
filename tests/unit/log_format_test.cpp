/*
 * Checks the text form of a patch log in both directions: names, headers and records are written
 * to exact text, and text is read back through a reader that takes the header first and then one
 * record a line until it reports the end. The reading tests put their text behind a byte source in
 * memory, because the reader works on bytes and not on strings. The last test sets the record
 * parser against a slow second reading of the number rules that is kept here.
 */
#include "fixture/fixture.h"
#include "patchlog/log_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace cdrm {
namespace {

TEST(PatchLogName, ByIndex) {
    // Index 0 puts no number in the name, which keeps it apart from index 1.
    EXPECT_EQ(patch_log_name(0), "tiger_patch.log");
    EXPECT_EQ(patch_log_name(1), "tiger_patch1.log");
    EXPECT_EQ(patch_log_name(12), "tiger_patch12.log");
}

// A log held in memory, read the way the tool reads one from disk.
struct LogText {
    explicit LogText(std::string text) : text_(std::move(text)) {}
    // Declaration order matters here: bytes takes a pointer into text_, and reader is built from
    // bytes, so text_ has to be initialised first and reader last.
    std::string text_;
    MemoryBytes bytes{reinterpret_cast<const unsigned char*>(text_.data()), text_.size()};
    LogReader reader{bytes};
};

TEST(LogFile, WritesEightDigitLowercaseFieldsOneRecordALine) {
    // A record puts the line break it is given in front of itself and the header ends without one,
    // so the text stops right after the last field. Numbers are padded to eight digits: 5000 is
    // 0x1388 and becomes 00001388.
    EXPECT_EQ(log_header_text({5000, 141312, "BigFile.000.tiger"}) +
                  size_record_text({0xd4, 0, 0xFFFFFFFF}, "\r\n") +
                  locator_record_text({0x12c, 0x1e0000, 0x800, 0x300, 0xABCDEF, 1}, "\n"),
              "00001388 00022800 BigFile.000.tiger\r\n"
              "replace: 000000d4 00000000 ffffffff\n"
              "0000012c 001e0000 00000800 00000300 00abcdef 00000001");
}

TEST(LogFile, HeaderLineRules) {
    struct Case {
        const char* text;
        // When this is false, the numbers and the name after it are fillers that the loop does not
        // compare.
        bool usable;
        std::uint32_t original, patched;
        const char* name;
    };
    // Fields may be shorter than eight digits and stand apart by several blanks, and the name
    // comes back in lower case without what follows the line break. One number alone, nine digits
    // or an empty first line make the header unusable.
    const Case cases[] = {
        {"00001388 00022800 bigfile.update1.000.000.tiger", true, 5000, 141312,
         "bigfile.update1.000.000.tiger"},
        {"00001388 00022800 BIGFILE.000.TIGER\nreplace: 1 2 3", true, 5000, 141312,
         "bigfile.000.tiger"},
        // A missing name is never guessed; the reader of the whole log says so.
        {"00001388 00022800", true, 5000, 141312, ""},
        {"1388 22800 notes.txt", true, 5000, 141312, "notes.txt"},
        {"ab 1F    bigfile.000.tiger\r\nrest", true, 0xab, 0x1f, "bigfile.000.tiger"},
        {"  \t5 6 my.tiger.bak", true, 5, 6, "my.tiger.bak"},
        {"", false, 0, 0, ""},
        {"junk", false, 0, 0, ""},
        {"00001388", false, 0, 0, ""},
        {"123456789 1 bigfile.000.tiger", false, 0, 0, ""},
        {"\n00001388 00022800 bigfile.000.tiger", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        LogText log(c.text);
        // Filled in beforehand, so that a refused header which still changed the name would show.
        LogHeader header{7, 7, "untouched"};
        EXPECT_EQ(log.reader.read_header(header), c.usable) << c.text;
        if (c.usable) {
            EXPECT_EQ(header.original_size, c.original) << c.text;
            EXPECT_EQ(header.patched_size, c.patched) << c.text;
            EXPECT_EQ(header.archive_name, c.name) << c.text;
        } else {
            EXPECT_EQ(header.archive_name, "untouched") << c.text;
        }
    }
}

using Kind = LogRecord::Kind;

// The header has to be read before the records, as they start on the line after it.
std::vector<Kind> kinds_of(LogReader& log) {
    LogHeader header;
    (void)log.read_header(header);
    std::vector<Kind> kinds;
    // The bound ends the loop even if the reader never reports the end, so that such a reader
    // fails the comparison instead of hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
        const LogRecord record = log.read_record();
        if (record.kind == Kind::end) {
            break;
        }
        kinds.push_back(record.kind);
    }
    return kinds;
}

TEST(LogFile, RecordsAreReadOnceWhateverTheLineBreaks) {
    // A break at the very end adds no record, but an empty line between others is a malformed one.
    // So is a line with a wrong count of numbers, such as five or seven where a locator has six. A
    // malformed line of 200000 digits counts once, and the line after it is still read.
    const std::pair<std::string, std::vector<Kind>> cases[] = {
        {"1 2 x", {}},
        {"1 2 x\nreplace: 1 2 3\n1 2 3 4 5 6", {Kind::size, Kind::locator}},
        {"1 2 x\nreplace: 1 2 3\n1 2 3 4 5 6\n", {Kind::size, Kind::locator}},
        {"1 2 x\r\nreplace: 1 2 3\r\n1 2 3 4 5 6\r\n", {Kind::size, Kind::locator}},
        {"1 2 x\n\nreplace: 1 2 3", {Kind::malformed, Kind::size}},
        {"1 2 x\nreplace: 1 2\n1 2 3 4 5\nnonsense",
         {Kind::malformed, Kind::malformed, Kind::malformed}},
        {"1 2 x\nreplace: 123456789 2 3\n1 2 3 4 5 6 7", {Kind::malformed, Kind::malformed}},
        {"1 2 x\n" + std::string(300, '1'), {Kind::malformed}},
        {"1 2 x\n" + std::string(200000, '1') + "\nreplace: 1 2 3", {Kind::malformed, Kind::size}},
        {"1 2 x\n" + std::string(200, ' ') + "1 2 3 4 5 6", {Kind::locator}},
    };
    for (const auto& [text, kinds] : cases) {
        LogText log(text);
        EXPECT_EQ(kinds_of(log.reader), kinds) << text;
    }
}

TEST(LogFile, RecordValuesWithShortAndCapitalDigits) {
    LogText log("1 2 x\nreplace: D4 ABCDEF 0000000f\n  12c 1E0000 800 300 AbCd 1");
    LogHeader header;
    ASSERT_TRUE(log.reader.read_header(header));
    const LogRecord size = log.reader.read_record();
    ASSERT_EQ(size.kind, Kind::size);
    EXPECT_EQ(size.size.position, 0xd4u);
    EXPECT_EQ(size.size.old_value, 0xABCDEFu);
    EXPECT_EQ(size.size.new_value, 15u);
    const LogRecord locator = log.reader.read_record();
    ASSERT_EQ(locator.kind, Kind::locator);
    EXPECT_EQ(locator.locator.position, 0x12cu);
    EXPECT_EQ(locator.locator.old_archive, 0x1e0000u);
    EXPECT_EQ(locator.locator.old_cdrm_offset, 0x800u);
    EXPECT_EQ(locator.locator.old_cdrm_size, 0x300u);
    EXPECT_EQ(locator.locator.new_cdrm_offset, 0xabcdu);
    EXPECT_EQ(locator.locator.new_cdrm_size, 1u);
    // The last line has no break after it and still counts as a whole record; only the read after
    // it reports the end.
    EXPECT_EQ(log.reader.read_record().kind, Kind::end);
}

// The format's numbers read a character at a time: white space, one to eight
// hexadecimal digits, then white space or the line's end.
std::optional<std::vector<std::uint32_t>> numbers_one_by_one(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Gives -1 for what is no digit, since 0 is itself a digit's value.
    const auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::vector<std::uint32_t> values;
    std::size_t at = 0;
    for (;;) {
        // Text of blanks alone ends here with an empty list, which is not the same as a refusal.
        while (at < text.size() && space(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            return values;
        }
        std::uint32_t value = 0;
        int digits = 0;
        // Digits after the eighth push the first ones out of value, which does not matter because
        // the count refuses the number below.
        for (; at < text.size() && digit(text[at]) >= 0; ++at, ++digits) {
            value = value << 4 | static_cast<std::uint32_t>(digit(text[at]));
        }
        // A number has to stop at white space or at the end: "12G4" stops at G after two digits,
        // and the whole text is refused.
        if (digits == 0 || digits > 8 || (at < text.size() && !space(text[at]))) {
            return std::nullopt;
        }
        values.push_back(value);
    }
}

// Every byte value in every place of a number the tool writes reads as the
// format's rules read it.
TEST(LogFile, EveryCharacterInEveryDigitReadsByTheRules) {
    // Places 0 to 7 replace a digit, and place 8 adds a ninth character behind them.
    for (int place = 0; place < 9; ++place) {
        for (int c = 1; c < 256; ++c) {
            std::string number = "0a1B2c3D";
            if (place < 8) {
                number[place] = static_cast<char>(c);
            } else {
                number += static_cast<char>(c);
            }
            const std::string values = number + " 00000001 ffffffff";
            const LogRecord record = parse_log_record("replace: " + values);
            const auto expected = numbers_one_by_one(values);
            // A blank in the middle of the number splits it and gives four values, so the record
            // is malformed. A blank at either end only shortens it, and three values remain.
            const bool three = expected && expected->size() == 3;
            ASSERT_EQ(record.kind, three ? Kind::size : Kind::malformed) << place << " " << c;
            if (three) {
                EXPECT_EQ(record.size.position, (*expected)[0]) << place << " " << c;
                EXPECT_EQ(record.size.old_value, 1u);
                EXPECT_EQ(record.size.new_value, 0xffffffffu);
            }
        }
    }
}

} // namespace
} // namespace cdrm
