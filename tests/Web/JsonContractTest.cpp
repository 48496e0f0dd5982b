/*
 * Pins down how JSON text becomes VersionInfo and AnnouncementInfo values: which members are read,
 * which are skipped and which input throws JsonException. The parsing tests send literals through
 * Manifest or Notices and then look at optionals, where no value stands for absent or null while
 * an empty string is still a value. The last test leaves parsing aside and checks that With
 * changes only the copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "Models/AppJsonSerializerContext.h"

using namespace TessalineQuillmere::Models;

namespace {

// The view borrows the string's bytes with an explicit length, so json has to live until the call
// returns; a literal passed in becomes a temporary that does.
std::optional<VersionInfo> Manifest(const std::string& json) {
    return AppJsonSerializerContext::DeserializeVersionInfo(QByteArrayView(json.data(), json.size()));
}

QList<std::optional<AnnouncementInfo>> Notices(const std::string& json) {
    return AppJsonSerializerContext::DeserializeAnnouncements(QByteArrayView(json.data(), json.size()));
}

}  // namespace

TEST(JsonContract, ReadsEveryManifestMemberAndKeepsAbsentApartFromEmpty) {
    const auto manifest = Manifest(R"({
        "version": "1.2", "desc": "", "data": "model.lmke", "dataurl": "https://h/m", "url": null,
        "md5": "ABC", "clientSha256Windows": "w", "clientSha256MacOS": "m",
        "history": [
            {"version": "1.0", "data": "a.lmke", "dataurl": "https://h/a", "md5": "d41d",
             "clientSha256Windows": "", "clientSha256MacOS": null, "extra": 5},
            null
        ]
    })");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version(), QStringLiteral("1.2"));
    EXPECT_EQ(manifest->desc(), QString());
    EXPECT_TRUE(manifest->desc().has_value());
    EXPECT_FALSE(manifest->url().has_value());
    EXPECT_EQ(manifest->clientSha256MacOS(), QStringLiteral("m"));
    ASSERT_TRUE(manifest->history());
    ASSERT_EQ(manifest->history()->size(), 2);
    const auto& entry = manifest->history()->at(0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->data(), QStringLiteral("a.lmke"));
    EXPECT_EQ(entry->md5(), QStringLiteral("d41d"));
    EXPECT_EQ(entry->clientSha256Windows(), QString());
    EXPECT_FALSE(entry->clientSha256MacOS().has_value());
    // A null element keeps its place in the list: history has size 2 and its second entry holds no
    // value, rather than being dropped.
    EXPECT_FALSE(manifest->history()->at(1).has_value());
}

TEST(JsonContract, NamesMatchExactlyAndUnknownMembersAreSkippedWhateverTheyHold) {
    // "VERSION": 1 doubles as a check on case: matched to version, it would throw, since a number
    // is not accepted there.
    const auto manifest = Manifest(R"({"Version": "9", "VERSION": 1, "extra": {"a": [1, {"b": null}]},
                                       "list": [true, false], "n": -1.5e3, "s": "\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(manifest->version().has_value());
    // Equality with a default VersionInfo shows that no skipped member reached any field, not just
    // version.
    EXPECT_EQ(*manifest, VersionInfo());

    const auto escaped = Manifest(R"({"desc": "a\"b\\c\/d\n\u00e9\ud83d\ude00"})");
    EXPECT_EQ(escaped->desc(), QString::fromUtf8("a\"b\\c/d\né😀"));
}

TEST(JsonContract, AnOutOfRangeNumberIsSkippedInAnUnknownMemberOnly) {
    // A double ends near 1.8e308, so 1e400 does not fit. Skipping must therefore pass over the
    // number without converting it, at any depth and inside history entries too.
    const auto manifest = Manifest(R"({"big": 1e400, "small": -1e400, "deep": {"a": [1e400, {"b": 123456789012345678901234567890}]},
                                       "version": "1.0",
                                       "history": [{"version": "1.0", "size": 1e400, "data": "m.lmke"}]})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version(), QStringLiteral("1.0"));
    EXPECT_EQ(manifest->history()->at(0)->data(), QStringLiteral("m.lmke"));
    EXPECT_EQ(Notices(R"([{"title": "t", "weight": 1e400}])").at(0)->title(), QStringLiteral("t"));

    for (const char* json : {R"({"version": 1e400})", R"({"history": [{"md5": -1e400}]})", R"({"history": 1e400})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(Manifest(json), JsonException);
    }
}

TEST(JsonContract, AbsentHistoryAndNullDocuments) {
    EXPECT_FALSE(Manifest(R"({"version": "1.0"})")->history().has_value());
    EXPECT_FALSE(Manifest(R"({"history": null})")->history().has_value());
    EXPECT_TRUE(Manifest(R"({"history": []})")->history()->isEmpty());
    // A null document gives a manifest without a value but an empty announcement list; neither
    // throws.
    EXPECT_FALSE(Manifest(" null ").has_value());
    EXPECT_TRUE(Notices("null").isEmpty());
    EXPECT_TRUE(Notices("[]").isEmpty());

    const auto notices = Notices(R"([{"type": "info", "title": "T", "content": "C", "time": "2026-01-01"}, null])");
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0]->time(), QStringLiteral("2026-01-01"));
    EXPECT_EQ(notices[0]->type(), QStringLiteral("info"));
    EXPECT_FALSE(notices[1].has_value());
}

TEST(JsonContract, InvalidDocumentsAreRejectedWhole) {
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    // Covers blank input, wrong value types, wrong root types, comments, trailing commas, text
    // after the document, single quotes and a raw line break inside a string. One bad entry deep
    // in history rejects the whole manifest.
    const char* manifests[] = {
        "", "   ", R"({"version": 1.0})", R"({"version": true})", R"({"version": ["1"]})",
        R"({"desc": {}})", R"({"history": {}})", R"({"history": "x"})", R"({"history": [1]})",
        R"({"history": [{"md5": 5}]})", "[]", "\"text\"", "42",
        R"({"version": "1" /* note */})", "// note\n{}", R"({"version": "1",})", R"({"history": [{},]})",
        R"({} {})", R"({"a": 1} x)", "{'version': '1'}", R"({"version": "a
b"})",
    };
    for (const char* json : manifests) {
        SCOPED_TRACE(json);
        EXPECT_THROW(Manifest(json), JsonException);
    }
    EXPECT_THROW(Manifest(R"({"x": )" + deep + "}"), JsonException);

    const char* notices[] = {"{}", R"({"title": "x"})", "[1]", R"([{"title": 1}])", "[[]]", "", "[],"};
    for (const char* json : notices) {
        SCOPED_TRACE(json);
        EXPECT_THROW(Notices(json), JsonException);
    }
}

TEST(JsonContract, SixtyFourLevelsAreTheLimit) {
    // The outer object counts as a level: 1 + 63 arrays makes 64 and passes, 1 + 64 makes 65 and
    // throws.
    const std::string inside = std::string(63, '[') + std::string(63, ']');
    EXPECT_NO_THROW(Manifest(R"({"x": )" + inside + "}"));
    const std::string beyond = std::string(64, '[') + std::string(64, ']');
    EXPECT_THROW(Manifest(R"({"x": )" + beyond + "}"), JsonException);
}

TEST(JsonContract, CopyWithChangesLeavesTheOriginal) {
    const VersionInfo original({.version = QStringLiteral("2.0"), .desc = QStringLiteral("d")});
    // The callback edits a Fields value that starts from the original's, which is why desc is
    // still "d" in the copy.
    const VersionInfo copy = original.With([](VersionInfo::Fields& f) { f.version = QStringLiteral("1.0"); });
    EXPECT_EQ(original.version(), QStringLiteral("2.0"));
    EXPECT_EQ(copy.version(), QStringLiteral("1.0"));
    EXPECT_EQ(copy.desc(), QStringLiteral("d"));
}
