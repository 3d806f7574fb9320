// The receipt's `removal` member, which a removal of the patch alone writes:
// read as defensively as every other member, and added to a receipt without
// losing what else it holds.
#include "fixture/fixture.h"
#include "patchlog/receipt.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cdrm {
namespace {

TEST(ReceiptRemoval, IsWrittenAndReadBack) {
    Receipt receipt = test::sample_receipt();
    receipt.removal =
        Removal{"2026-12-25T10:00:00Z", "1.2", 283648, {"tiger_patch1.log", "tiger_patch2.log"}};
    std::string why;
    const std::optional<Receipt> read = parse_receipt(receipt_text(receipt), why);
    ASSERT_TRUE(read) << why;
    ASSERT_TRUE(read->removal);
    EXPECT_EQ(read->removal->time, "2026-12-25T10:00:00Z");
    EXPECT_EQ(read->removal->tool_version, "1.2");
    EXPECT_EQ(read->removal->archive_size, 283648u);
    EXPECT_EQ(read->removal->newer_logs, receipt.removal->newer_logs);
    // The member is optional: a receipt written without it reads back with none.
    EXPECT_FALSE(parse_receipt(receipt_text(test::sample_receipt()), why)->removal);
}

TEST(ReceiptRemoval, EachFieldIsCheckedForItsTypeAndRange) {
    const struct {
        // Put into the receipt as it stands, so it can also be something other than an object,
        // such as the string "yes".
        const char* removal;
        // The field the refusal must name. A size of -1 or 2147483648, one more than a signed
        // 32-bit number holds, is out of range. The list of logs may not be empty, and a name with
        // a leading zero in its number or a folder in front is refused.
        const char* field;
    } cases[] = {
        {R"("yes")", "removal.time"},
        {R"({"tool_version": "1.2", "archive_size": 1, "newer_logs": ["tiger_patch1.log"]})",
         "removal.time"},
        {R"({"time": 7, "tool_version": "1.2", "archive_size": 1,
             "newer_logs": ["tiger_patch1.log"]})",
         "removal.time"},
        {R"({"time": "t", "tool_version": "1.2", "archive_size": -1,
             "newer_logs": ["tiger_patch1.log"]})",
         "removal.archive_size"},
        {R"({"time": "t", "tool_version": "1.2", "archive_size": 2147483648,
             "newer_logs": ["tiger_patch1.log"]})",
         "removal.archive_size"},
        {R"({"time": "t", "tool_version": "1.2", "archive_size": 1, "newer_logs": []})",
         "removal.newer_logs"},
        {R"({"time": "t", "tool_version": "1.2", "archive_size": 1,
             "newer_logs": ["tiger_patch01.log"]})",
         "removal.newer_logs"},
        {R"({"time": "t", "tool_version": "1.2", "archive_size": 1,
             "newer_logs": ["../tiger_patch1.log"]})",
         "removal.newer_logs"},
        {R"({"time": "t", "tool_version": "1.2", "archive_size": 1, "newer_logs": "x"})",
         "removal.newer_logs"},
    };
    const std::string text = receipt_text(test::sample_receipt());
    for (const auto& c : cases) {
        // The last closing brace and the white space before it are cut off, so that a comma and
        // the new member can follow the last one. This needs a sample with at least one member, or
        // the comma would come right after the opening brace.
        std::string edited = text.substr(0, text.rfind('}'));
        edited = edited.substr(0, edited.find_last_not_of(" \n") + 1) +
                 ",\n  \"removal\": " + c.removal + "\n}\n";
        std::string why;
        EXPECT_FALSE(parse_receipt(edited, why)) << c.removal;
        // The quotes are part of the search, so a longer field name that merely contains this one
        // does not match.
        EXPECT_NE(why.find(std::string("\"") + c.field + "\""), std::string::npos)
            << c.removal << ": " << why;
    }
}

TEST(ReceiptRemoval, IsAddedWithEveryOtherMemberKept) {
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(receipt_text(test::sample_receipt()));
    // An extra member, with an apostrophe in its key, has to come through the rewrite unchanged.
    document["a_later_version's"] = {{"member", 1}};
    const std::optional<std::string> text = receipt_text_with_removal(
        document.dump(2), Removal{"t", "1.2", 283648, {"tiger_patch1.log"}});
    ASSERT_TRUE(text);
    const nlohmann::ordered_json read = nlohmann::ordered_json::parse(*text);
    EXPECT_EQ(read["a_later_version's"]["member"], 1);
    EXPECT_EQ(read["log"], document["log"]);
    EXPECT_EQ(read["removal"]["newer_logs"][0], "tiger_patch1.log");
    // Text that is not JSON is answered with an empty optional; an exception here would fail the
    // test.
    EXPECT_FALSE(receipt_text_with_removal("not json", Removal{}));
}

} // namespace
} // namespace cdrm
