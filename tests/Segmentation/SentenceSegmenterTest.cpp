/*
 * Runs the sentence segmenter on real text, mostly through the device client, whose checks its
 * answers must pass. Small cases pin down where sentences and lines are cut, and odd texts go to
 * the segmenter directly and then to the client's check. Long inputs cover the thread-pool and
 * sliced paths, where each paragraph must get the same answer as when it is cut alone. The last
 * test hands over a token that is already canceled and expects the exception on each path.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "SegmentFixtures.h"
#include "Service/Api/DeviceApiClient.h"
#include "Service/Api/SentenceSegmenter.h"

using namespace TessalineQuillmere::Service::Api;
using TessalineQuillmere::Models::SplitSegment;
using TessalineQuillmere::Tasks::CancellationToken;
using TessalineQuillmere::Tasks::CancellationTokenSource;
using TessalineQuillmere::Tasks::OperationCanceledException;
using tq::test::ErrorOf;

namespace {

// Leaves out the segmenter argument, so the client's default one does the cutting. A failure is
// recorded with its message, but the value is still returned and the caller's comparison runs too.
QList<SplitSegment> Split(const QString& text) {
    const auto result = QCoro::waitFor(DeviceApiClient::SplitTxtAsync(text, {}));
    EXPECT_TRUE(result.Success) << result.Message.toStdString();
    return result.Value;
}

// Long enough to take the thread-pool path.
QString LargeText() {
    // Each round adds 44 characters, so the loop stops after 2,273 rounds at 100,012. The piece
    // mixes an abbreviation, a decimal point, CRLF, the entity break and a line of two spaces.
    QString text;
    while (text.size() < 100'000)
        text += QStringLiteral("Mr. Brown paid $3.50. Did he?\r\nYes!&#x0A;  \n");
    return text;
}

}  // namespace

// The space after a sentence stays with that sentence, and blank space at a line's start stays
// with the first one: "  Hello. World.  " gives "  Hello. " and "World.  ". The period in "Mr."
// does not end a sentence. A blank line keeps its characters, but text that is blank throughout
// gives no segments.
TEST(SentenceSegmenter, CutsLinesIntoSentencesKeepingEveryCharacter) {
    struct Case {
        QString text;
        QList<SplitSegment> segments;
    };
    const QList<Case> cases{
        {"Mr. Smith went home.", {{"Mr. Smith went home.", false, false}}},
        {"Mr. Smith went home. He slept.", {{"Mr. Smith went home. ", false, false}, {"He slept.", true, false}}},
        {"  Hello. World.  ", {{"  Hello. ", false, false}, {"World.  ", true, false}}},
        {"He said \"Stop.\" Then he left.", {{"He said \"Stop.\" ", false, false}, {"Then he left.", true, false}}},
        {"A.\r\n\r\nB.", {{"A.", false, false}, {"", false, true}, {"B.", false, false}}},
        {"Hi\n", {{"Hi", false, false}, {"", false, true}}},
        {"One.&#X0A;  \t", {{"One.", false, false}, {"  \t", false, true}}},
        {" \n\t\u00a0 ", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.text), c.segments) << c.text.toStdString();
}

// Whatever the text, the segmenter's own answer passes the step's checks.
TEST(SentenceSegmenter, AnswersAlwaysPassTheChecks) {
    // Holds surrogates without their partner, so it is not valid UTF-16. They have to come through
    // unchanged, since the check compares the segments with the source text.
    const QString lone = QString(QChar(0xDC00)) + "Broken. " + QChar(0xD83D) + " pair. " + QChar(0xD800);
    const QStringList texts{
        "First.\rSecond.\r\nThird.\n\r\nFourth.\n",
        "One.&#X0A;Two.&#x0a;&#X0a;Three.",
        lone,
        QStringLiteral(" \u00a0\u2003\u3000\t"),
        "\n\n\n",
        "Trailing newline.\n",
        "e.g. this, i.e. that. Dr. Who vs. Prof. X. U.S.A. is big.",
        "\"Is it?\" she asked. 'Yes.' (Really.) [Fine.]",
        QStringLiteral("No\u00a0break.\u00a0Space.\u202fNarrow.\u00a0 "),
        QStringLiteral("Emoji 👍🏽. Family 👨‍👩‍👧‍👦! Flags 🇩🇪🇫🇷? End"),
        QStringLiteral("Separators\u2028inside\u2029a line\u0085too.  \u2028 "),
        QStringLiteral(" \u2028Leading separator. x\u000b\u000c"),
        "...!!!???",
        "Hello   ",
        LargeText(),
    };
    const SentenceSegmenter segmenter;
    for (const QString& text : texts) {
        const auto answer = QCoro::waitFor(segmenter.CutTextAsync(text, {}));
        // Stops the test here, because the next line reads through Value.
        ASSERT_TRUE(answer.Success && answer.Value);
        const auto& segments = answer.Value->Segments;
        // The text is cut to 80 characters to keep the message readable when the large text fails.
        EXPECT_TRUE(DeviceApiClient::ValidTextSegments(segments, text)) << text.left(80).toStdString();
    }
}

TEST(SentenceSegmenter, WordParagraphsGetOneEntryEach) {
    const QList<TextParagraph> paragraphs{{5, "Mr. Brown left. Yes."}, {2, "  "}, {9, LargeText()}};
    const auto result = QCoro::waitFor(DeviceApiClient::SplitWordAsync(paragraphs, {}));
    ASSERT_TRUE(result.Success) << result.Message.toStdString();
    EXPECT_EQ(result.Value.keys(), (QList<int>{2, 5, 9}));
    EXPECT_EQ(result.Value.value(5), (QList<SplitSegment>{{"Mr. Brown left. ", false, false}, {"Yes.", true, false}}));
    // value() also gives an empty list for a missing key, so it is the keys() check above that
    // proves the blank paragraph has an entry.
    EXPECT_TRUE(result.Value.value(2).isEmpty());
}

// A document long enough to be cut in slices side by side: every paragraph gets the answer
// it gets alone, under its own index, whichever slice cut it.
TEST(SentenceSegmenter, ALongDocumentIsCutInSlicesWithEveryParagraphsOwnAnswer) {
    const QStringList kinds{"Mr. Brown left early. He came back at noon.", "  ", "One line\r\nand a second one.",
                            "Entity&#x0a;break. Then more text here.", "Short."};
    QList<TextParagraph> paragraphs;
    for (int i = 0; i < 30'000; ++i)
        paragraphs.append({2 * i + 1, kinds[i % kinds.size()] + QString::number(i)});
    const auto result = QCoro::waitFor(DeviceApiClient::SplitWordAsync(paragraphs, {}));
    ASSERT_TRUE(result.Success) << result.Message.toStdString();
    ASSERT_EQ(result.Value.size(), paragraphs.size());
    for (const auto& [index, text] : paragraphs) {
        // Cuts the paragraph by a direct call, outside the client, as the answer to compare with.
        const QList<SplitSegment> alone = DeviceApiClient::Map(SentenceSegmenter::Cut(text, {}));
        ASSERT_EQ(result.Value.value(index), alone) << index;
    }
}

// The source is canceled before the first call, so each token is already canceled when the work
// starts.
TEST(SentenceSegmenter, FailsOnlyByCancellation) {
    CancellationTokenSource source;
    source.Cancel();
    const auto canceled = [](std::exception_ptr error) {
        // rethrow_exception needs a pointer that is not null. A failed assertion leaves just this
        // lambda, so the remaining calls are still checked.
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), OperationCanceledException);
    };
    canceled(ErrorOf(DeviceApiClient::SplitTxtAsync("Short.", source.Token())));
    canceled(ErrorOf(DeviceApiClient::SplitTxtAsync(LargeText(), source.Token())));
    canceled(ErrorOf(DeviceApiClient::SplitWordAsync({{1, LargeText()}}, source.Token())));
    // Twenty copies of the large paragraph make about two million characters, to cover
    // cancellation with many long paragraphs as well as with one.
    canceled(ErrorOf(DeviceApiClient::SplitWordAsync(QList<TextParagraph>(20, {1, LargeText()}), source.Token())));
}
