/*
 * Hands the device client prepared segmenter answers and checks which ones it accepts, maps or
 * turns down. A table of answers first goes straight to the text check. After that a fake
 * segmenter holds one answer, the client's split call runs to its end under waitFor, and the
 * returned Success, Code, Message and Value are compared. An answer that does not fit its text
 * comes back with code -1 and a fixed message, while a failure reported by the segmenter keeps its
 * own code. Word paragraphs are tested the same way, matched by index, up to a list of 40,000.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <qcoro/qcorotask.h>

#include "SegmentFixtures.h"
#include "Service/Api/DeviceApiClient.h"

using namespace TessalineQuillmere::Service::Api;
using TessalineQuillmere::Models::SplitSegment;
using TessalineQuillmere::Tasks::CancellationToken;
using TessalineQuillmere::Tasks::OperationCanceledException;
using tq::test::Continues;
using tq::test::ErrorOf;
using tq::test::Opens;

namespace {

// Compared word for word with the client's Message, so a change of wording there has to be made
// here too.
const QString kTextMessage = QStringLiteral("The server returned incomplete or inconsistent text paragraphs.");
const QString kWordMessage = QStringLiteral("The server returned inconsistent Word paragraphs.");

// Answers whatever the test put into it.
class FakeSegmenter final : public Segmenter {
public:
    SegmenterAnswer<RawTextSegmentation> textAnswer;
    SegmenterAnswer<RawWordSegmentation> wordAnswer;
    // Makes the text call end in an exception instead of an answer; the paragraph call does not
    // look at it.
    bool cancel = false;

    // The co_return makes this a coroutine, so the throw is stored in the task and comes out where
    // the task is awaited, not at the call.
    QCoro::Task<SegmenterAnswer<RawTextSegmentation>> CutTextAsync(QString, CancellationToken) const override {
        if (cancel)
            throw OperationCanceledException();
        // Copies the member, so one fake can serve several calls and be given a new answer between
        // them.
        co_return textAnswer;
    }
    QCoro::Task<SegmenterAnswer<RawWordSegmentation>> CutParagraphsAsync(QList<TextParagraph>,
                                                                         CancellationToken) const override {
        co_return wordAnswer;
    }
};

struct TextCase {
    const char* name;
    QString text;
    // No value means the answer had no list at all, which is judged differently from a list that
    // is present but empty: for blank text the empty list passes and the absent one fails.
    std::optional<RawSegmentList> segments;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. A failing case is then shown by its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const QString kTwoLines = QStringLiteral("Hi there.\r\nSecond line");

}  // namespace

// The cases fix these rules. Each line of the text starts with an opening record, and further
// records of that line continue it. Joined together, a line's records give back its characters
// exactly, without the line break. The blank flag has to agree with the text: an empty or
// whitespace record carries it and no other does. Blank space at a line's start may be a record of
// its own, but at its end it stays with the sentence before it.
class ValidTextSegmentsCases : public testing::TestWithParam<TextCase> {};

TEST_P(ValidTextSegmentsCases, JudgesTheAnswer) {
    const TextCase& c = GetParam();
    EXPECT_EQ(DeviceApiClient::ValidTextSegments(c.segments, c.text), c.valid);
}

// CRLF, CR, LF and the entity &#x0a; in either case all end a line, and CR followed by the entity
// counts once. So "Hello\n" has two lines, "Hello" and "", and needs a second opening record that
// is empty and flagged blank; "Hello" alone fails. Wholly blank text is the exception: it takes an
// empty list, and even a correctly flagged blank record is refused. The names become part of the
// test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    DeviceApiClient, ValidTextSegmentsCases,
    testing::Values(
        TextCase{"crlf_lines", kTwoLines, RawSegmentList{Opens("Hi there."), Opens("Second line")}, true},
        TextCase{"crlf_split_sentence", kTwoLines,
                 RawSegmentList{Opens("Hi "), Continues("there."), Opens("Second line")}, true},
        TextCase{"crlf_one_record", kTwoLines, RawSegmentList{Opens(kTwoLines)}, false},
        TextCase{"lf_one_record", kTwoLines, RawSegmentList{Opens("Hi there.\nSecond line")}, false},
        TextCase{"mixed_line_ends", "a\rb\r\nc\nd",
                 RawSegmentList{Opens("a"), Opens("b"), Opens("c"), Opens("d")}, true},
        TextCase{"cr_then_entity_is_one_break", "a\r&#x0a;b", RawSegmentList{Opens("a"), Opens("b")}, true},
        TextCase{"trailing_break_needs_blank_line", "Hello\n", RawSegmentList{Opens("Hello")}, false},
        TextCase{"trailing_break_blank_line", "Hello\n", RawSegmentList{Opens("Hello"), Opens("", true)}, true},
        TextCase{"trailing_break_blank_flag_off", "Hello\n", RawSegmentList{Opens("Hello"), Opens("")}, false},
        TextCase{"inner_blank_line", "A\n\nB", RawSegmentList{Opens("A"), Opens("", true), Opens("B")}, true},
        TextCase{"inner_blank_line_flag_off", "A\n\nB", RawSegmentList{Opens("A"), Opens(""), Opens("B")}, false},
        TextCase{"leading_blank_opens", "  Hello", RawSegmentList{Opens("  ", true), Continues("Hello")}, true},
        TextCase{"trailing_blank_continues", "Hello  ", RawSegmentList{Opens("Hello"), Continues("  ", true)},
                 false},
        TextCase{"trailing_blank_unflagged", "Hello  ", RawSegmentList{Opens("Hello"), Continues("  ")}, false},
        TextCase{"trailing_blank_kept_whole", "Hello  ", RawSegmentList{Opens("Hello  ")}, true},
        TextCase{"blank_flag_on_text", "Hello", RawSegmentList{Opens("Hello", true)}, false},
        TextCase{"unicode_blank_flagged", QStringLiteral("x\n\u00a0\u3000"),
                 RawSegmentList{Opens("x"), Opens(QStringLiteral("\u00a0\u3000"), true)}, true},
        TextCase{"first_record_continues", "Hello", RawSegmentList{Continues("Hello")}, false},
        TextCase{"entity_lower", "One.&#x0a;Two.", RawSegmentList{Opens("One."), Opens("Two.")}, true},
        TextCase{"entity_upper", "One.&#X0A;Two.", RawSegmentList{Opens("One."), Opens("Two.")}, true},
        TextCase{"entity_kept_literally", "One.&#X0A;Two.", RawSegmentList{Opens("One.&#X0A;Two.")}, false},
        TextCase{"text_differs", "Hello", RawSegmentList{Opens("Hallo")}, false},
        TextCase{"extra_line", "Hello", RawSegmentList{Opens("Hello"), Opens("", true)}, false},
        TextCase{"lone_surrogate_kept", QString(QChar(0xD800)) + "x",
                 RawSegmentList{Opens(QString(QChar(0xD800)) + "x")}, true},
        TextCase{"absent_record", "Hello", RawSegmentList{Opens("Hel"), std::nullopt}, false},
        TextCase{"absent_text", "Hello", RawSegmentList{RawSegment{std::nullopt, false, false}}, false},
        TextCase{"absent_list", "Hello", std::nullopt, false},
        TextCase{"blank_text_empty_list", QStringLiteral(" \t\u2003\r\n"), RawSegmentList{}, true},
        TextCase{"blank_text_absent_list", "   ", std::nullopt, false},
        TextCase{"blank_text_blank_record", "   ", RawSegmentList{Opens("   ", true)}, false},
        TextCase{"entity_only_text_is_blank", "&#x0A;", RawSegmentList{}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// This check gets no source text, so it judges the records alone. An empty list fails here
// although ValidTextSegments accepts one for blank text, and a blank record passes as long as its
// text is present.
TEST(DeviceApiClient, ValidSegmentsNeedsAFullListOfPresentRecords) {
    EXPECT_FALSE(DeviceApiClient::ValidSegments(std::nullopt));
    EXPECT_FALSE(DeviceApiClient::ValidSegments(RawSegmentList{}));
    EXPECT_FALSE(DeviceApiClient::ValidSegments(RawSegmentList{Opens("a"), std::nullopt}));
    EXPECT_FALSE(DeviceApiClient::ValidSegments(RawSegmentList{RawSegment{}}));
    EXPECT_TRUE(DeviceApiClient::ValidSegments(RawSegmentList{Opens("", true)}));
}

// "Hi there.\r\n" is two lines, the second one empty. The break appears in no segment; it shows as
// the last segment, which opens a new line and is blank.
TEST(DeviceApiClient, SplitTxtAcceptsAConsistentAnswerAndMapsIt) {
    FakeSegmenter fake;
    fake.textAnswer = SegmenterAnswer<RawTextSegmentation>::Ok(
        RawTextSegmentation{RawSegmentList{Opens("Hi "), Continues("there."), Opens("", true)}});
    const auto result = QCoro::waitFor(DeviceApiClient::SplitTxtAsync("Hi there.\r\n", {}, fake));
    ASSERT_TRUE(result.Success);
    EXPECT_EQ(result.Code, 0);
    // A null QString is stricter than an empty one: success has to leave the message unset.
    EXPECT_TRUE(result.Message.isNull());
    EXPECT_EQ(result.Value, (QList<SplitSegment>{{"Hi ", false, false}, {"there.", true, false}, {"", false, true}}));
}

// An empty result is a success here, so callers cannot take "no segments" as a sign of failure.
TEST(DeviceApiClient, SplitTxtOfBlankTextSucceedsWithNoSegments) {
    FakeSegmenter fake;
    fake.textAnswer = SegmenterAnswer<RawTextSegmentation>::Ok(RawTextSegmentation{RawSegmentList{}});
    const auto result = QCoro::waitFor(DeviceApiClient::SplitTxtAsync("  \n ", {}, fake));
    EXPECT_TRUE(result.Success);
    EXPECT_TRUE(result.Value.isEmpty());
}

// In order: no list, an absent record, a record without text, a blank flag on real text, and text
// that lost its last letter. All five get the same code and message, and no partial segments.
TEST(DeviceApiClient, SplitTxtRejectsInconsistentAnswersWithMinusOne) {
    const QList<std::optional<RawSegmentList>> answers{
        std::nullopt,
        RawSegmentList{Opens("Hello"), std::nullopt},
        RawSegmentList{RawSegment{std::nullopt, false, false}},
        RawSegmentList{Opens("Hello", true)},
        RawSegmentList{Opens("Hell")},
    };
    for (const auto& segments : answers) {
        FakeSegmenter fake;
        fake.textAnswer = SegmenterAnswer<RawTextSegmentation>::Ok(RawTextSegmentation{segments});
        const auto result = QCoro::waitFor(DeviceApiClient::SplitTxtAsync("Hello", {}, fake));
        EXPECT_FALSE(result.Success);
        EXPECT_EQ(result.Code, -1);
        EXPECT_EQ(result.Message, kTextMessage);
        EXPECT_TRUE(result.Value.isEmpty());
    }
}

// The code 503 and the empty message must arrive as the segmenter gave them, not replaced by -1
// and the client's own text.
TEST(DeviceApiClient, SegmenterFailuresPassThroughUnchanged) {
    FakeSegmenter fake;
    fake.textAnswer = SegmenterAnswer<RawTextSegmentation>::Fail(503, "");
    fake.wordAnswer = SegmenterAnswer<RawWordSegmentation>::Fail(503, "");
    const auto text = QCoro::waitFor(DeviceApiClient::SplitTxtAsync("Hello", {}, fake));
    EXPECT_FALSE(text.Success);
    EXPECT_EQ(text.Code, 503);
    EXPECT_TRUE(text.Message.isEmpty());
    const auto word = QCoro::waitFor(DeviceApiClient::SplitWordAsync({{1, "Hello"}}, {}, fake));
    EXPECT_FALSE(word.Success);
    EXPECT_EQ(word.Code, 503);
    EXPECT_TRUE(word.Message.isEmpty());

    // Success without a result is passed on the same way, not judged as an inconsistent answer.
    fake.textAnswer = SegmenterAnswer<RawTextSegmentation>::Ok(std::nullopt);
    // Set to values the client would not produce itself, so that the checks below can tell a
    // passed-on answer from a new -1 failure.
    fake.textAnswer.Code = 7;
    fake.textAnswer.Message = "busy";
    const auto empty = QCoro::waitFor(DeviceApiClient::SplitTxtAsync("Hello", {}, fake));
    EXPECT_FALSE(empty.Success);
    EXPECT_EQ(empty.Code, 7);
    EXPECT_EQ(empty.Message, "busy");
}

// Cancellation is not turned into a failed result with a code; it leaves the client's task as the
// exception the segmenter threw.
TEST(DeviceApiClient, SegmenterErrorsEndTheTask) {
    FakeSegmenter fake;
    fake.cancel = true;
    EXPECT_THROW(std::rethrow_exception(ErrorOf(DeviceApiClient::SplitTxtAsync("Hello", {}, fake))),
                 OperationCanceledException);
}

namespace {

// The indices have gaps, so a mix-up between a paragraph's index and its position in the list
// would show. The last text ends in a break and therefore needs a blank record.
const QList<TextParagraph> kParagraphs{{3, "Three."}, {7, "Seven. Eight."}, {12, "Twelve\n"}};

// Gives the correct group for the three requested indices. Any other index gets a well-formed
// group that was not asked for, such as 13 in the cases below.
std::optional<RawParagraphSegments> Group(int index) {
    switch (index) {
    case 3: return RawParagraphSegments{3, RawSegmentList{Opens("Three.")}};
    case 7: return RawParagraphSegments{7, RawSegmentList{Opens("Seven. "), Continues("Eight.")}};
    case 12: return RawParagraphSegments{12, RawSegmentList{Opens("Twelve"), Opens("", true)}};
    default: return RawParagraphSegments{index, RawSegmentList{Opens("Three.")}};
    }
}

// waitFor returns when the task has ended, so the local fake outlives the work that uses it.
ApiCallResult<QMap<int, QList<SplitSegment>>> SplitWordWith(std::optional<QList<std::optional<RawParagraphSegments>>> groups) {
    FakeSegmenter fake;
    fake.wordAnswer = SegmenterAnswer<RawWordSegmentation>::Ok(RawWordSegmentation{std::move(groups)});
    return QCoro::waitFor(DeviceApiClient::SplitWordAsync(kParagraphs, {}, fake));
}

}  // namespace

TEST(DeviceApiClient, SplitWordAcceptsGroupsInAnyOrder) {
    const auto result = SplitWordWith(QList{Group(12), Group(3), Group(7)});
    ASSERT_TRUE(result.Success);
    // QMap lists its keys in ascending order, so this holds whatever order the groups came in.
    EXPECT_EQ(result.Value.keys(), (QList<int>{3, 7, 12}));
    EXPECT_EQ(result.Value.value(7), (QList<SplitSegment>{{"Seven. ", false, false}, {"Eight.", true, false}}));
    EXPECT_EQ(result.Value.value(12), (QList<SplitSegment>{{"Twelve", false, false}, {"", false, true}}));
}

// "duplicate" and "foreign" hold three groups for three paragraphs, so comparing counts would not
// catch them; the indices have to match one to one. "too_many" has all the right groups and still
// fails because of the extra one.
TEST(DeviceApiClient, SplitWordRejectsGroupsThatDoNotMatchTheRequest) {
    auto swapped = Group(3);
    swapped->Segments = Group(7)->Segments;  // right indices, wrong paragraph's segments
    const QList<std::pair<const char*, std::optional<QList<std::optional<RawParagraphSegments>>>>> answers{
        {"duplicate", QList{Group(3), Group(3), Group(7)}},
        {"missing", QList{Group(3), Group(7)}},
        {"foreign", QList{Group(3), Group(7), Group(13)}},
        {"too_many", QList{Group(3), Group(7), Group(12), Group(13)}},
        {"absent_group", QList{Group(3), std::optional<RawParagraphSegments>{}, Group(12)}},
        {"absent_list", std::nullopt},
        {"wrong_segments", QList{swapped, Group(7), Group(12)}},
        {"absent_segments", QList{std::optional(RawParagraphSegments{3, std::nullopt}), Group(7), Group(12)}},
    };
    for (const auto& [name, groups] : answers) {
        const auto result = SplitWordWith(groups);
        EXPECT_FALSE(result.Success) << name;
        EXPECT_EQ(result.Code, -1) << name;
        EXPECT_EQ(result.Message, kWordMessage) << name;
        EXPECT_TRUE(result.Value.isEmpty()) << name;
    }
}

// A long document's answer is checked in slices side by side: one wrong group anywhere still
// fails it, and groups in another order still pass.
TEST(DeviceApiClient, ALongWordAnswerIsCheckedWholeAcrossItsSlices) {
    QList<TextParagraph> paragraphs;
    QList<std::optional<RawParagraphSegments>> groups;
    for (int i = 1; i <= 40'000; ++i) {
        paragraphs.append({i, QStringLiteral("Sentence %1.").arg(i)});
        // Takes the text from the paragraph just added, so each group fits its paragraph until a
        // test below changes it.
        groups.append(RawParagraphSegments{i, RawSegmentList{Opens(paragraphs.last().Text)}});
    }
    // Takes the answer by value, so moving it into the fake leaves the caller's list intact for
    // the next run.
    const auto split = [&](QList<std::optional<RawParagraphSegments>> answer) {
        FakeSegmenter fake;
        fake.wordAnswer = SegmenterAnswer<RawWordSegmentation>::Ok(RawWordSegmentation{std::move(answer)});
        return QCoro::waitFor(DeviceApiClient::SplitWordAsync(paragraphs, {}, fake));
    };
    const auto whole = split(groups);
    ASSERT_TRUE(whole.Success);
    EXPECT_EQ(whole.Value.size(), 40'000);
    // Looked up by paragraph index, which starts at 1, so this is the group at list position
    // 23,455.
    EXPECT_EQ(whole.Value.value(23'456), (QList<SplitSegment>{{"Sentence 23456.", false, false}}));

    auto reversed = groups;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_TRUE(split(reversed).Success);

    auto wrong = groups;
    // Position 31,000 holds paragraph 31,001, whose text is "Sentence 31001.". The new record is
    // well formed and differs in its text alone. Writing to the copy detaches it, so the original
    // groups stay as they were.
    wrong[31'000]->Segments = RawSegmentList{Opens("Sentence 1.")};
    const auto rejected = split(wrong);
    EXPECT_FALSE(rejected.Success);
    EXPECT_EQ(rejected.Message, kWordMessage);
    // The 39,999 correct groups are not handed out either: one mismatch empties the whole result.
    EXPECT_TRUE(rejected.Value.isEmpty());
}

// Map does not judge the records. A missing text becomes an empty string with its flags kept, and
// an absent record becomes an empty segment with both flags off, so five records give five
// segments in the same positions.
TEST(DeviceApiClient, MapCopiesEveryRecordAndNeverCrashesOnAbsentOnes) {
    const auto mapped = DeviceApiClient::Map(
        RawSegmentList{Opens("a"), Continues("b"), Opens(" ", true), RawSegment{std::nullopt, true, false}, std::nullopt});
    EXPECT_EQ(mapped, (QList<SplitSegment>{
                          {"a", false, false}, {"b", true, false}, {" ", false, true}, {"", true, false}, {"", false, false}}));
}
