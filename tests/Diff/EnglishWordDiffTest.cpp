/*
 * Checks how English text is cut into tokens, how words are counted, and how two texts are
 * compared token by token. The comparison gives each distinct token a 16-bit code and diffs the
 * codes, which limits how many distinct tokens a pair may have; the last test works on both sides
 * of that limit. The tests sit in the namespace of the compared type so that the test library
 * finds its printer.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "DiffMatchPatch/DiffMatchPatch.h"
#include "Util/EnglishWordDiff.h"

namespace TessalineQuillmere::Util {

using DiffMatchPatch::Operation;
using DiffMatchPatch::diff_match_patch;

// Makes a failed comparison print readable runs. The names are indexed by the enum value, so their
// order has to follow that of Operation.
void PrintTo(const WordDiff& run, std::ostream* out) {
    static const char* const kNames[] = {"DELETE", "INSERT", "EQUAL"};
    *out << kNames[static_cast<int>(run.Operation)] << " \"" << run.Text.toStdString() << "\"";
}

class EnglishWordDiffTest : public ::testing::Test {
protected:
    static QStringList Tokens(const QString& text) {
        QStringList tokens;
        // The tokens are views into the text, so each is copied before it is returned.
        for (const QStringView token : EnglishWordDiff::Tokenize(text))
            tokens.append(token.toString());
        return tokens;
    }

    static QList<WordDiff> Compare(const QString& first, const QString& second) {
        return EnglishWordDiff::Compare(first, second, diff_match_patch());
    }

    // " w<from> w<from+1> ... w<to-1>": one distinct token per word, plus the shared blank.
    static QString Words(int from, int to) {
        // Words(0, 3) gives " w0 w1 w2", which is four distinct tokens: three words and the blank.
        QString text;
        for (int i = from; i < to; ++i)
            text += QStringLiteral(" w") + QString::number(i);
        return text;
    }
};

TEST_F(EnglishWordDiffTest, CountsWordsJoinedByApostrophesButSplitByOtherPunctuation) {
    // Apostrophes join only between letters, so "''a''" is the one word "a". The last literal is
    // written in two parts because "b" would otherwise be read as a digit of the hex escape.
    const struct {
        QString text;
        int words;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("don't stop"), 2},
        {QStringLiteral("rock\u2019n\u2019roll"), 1},
        {QStringLiteral("e-mail"), 2},
        {QStringLiteral("3.14"), 2},
        {QStringLiteral(" , . !? -- ' \t\r\n\u00a0\u3000"), 0},
        {QStringLiteral("cafe\u0301 au lait"), 3},  // e and a combining acute accent: one word
        {QStringLiteral("dogs' 'tis ''a''"), 3},
        {QStringLiteral("\U0001D400\U0001D401 \u65e5\u672c \u0663\u0664"), 3},  // letters and digits beyond ASCII
        {QStringLiteral("a\xd800" "b"), 2},  // a lone surrogate is not a letter
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnglishWordDiff::CountWords(c.text), c.words) << c.text.toStdString();
}

TEST_F(EnglishWordDiffTest, TokensAreWordsWhiteSpaceRunsAndPunctuationRuns) {
    // A comma and the blank after it stay two tokens, as punctuation and white space never share a
    // run; an apostrophe at the edge of a word counts as punctuation.
    EXPECT_EQ(Tokens(QStringLiteral("Hi, it's me!")),
              (QStringList{"Hi", ",", " ", "it's", " ", "me", "!"}));
    EXPECT_EQ(Tokens(QStringLiteral("dogs'")), (QStringList{"dogs", "'"}));
    EXPECT_EQ(Tokens(QStringLiteral("end.\u201d \r\n\t\u00a0'Twas")),
              (QStringList{"end", ".\u201d", " \r\n\t\u00a0", "'", "Twas"}));
    EXPECT_EQ(Tokens(QString()), QStringList());
}

TEST_F(EnglishWordDiffTest, ComparesWholeTokens) {
    const QString sentence = QStringLiteral("The cat sat.");
    EXPECT_EQ(Compare(sentence, sentence), (QList<WordDiff>{{Operation::EQUAL, sentence}}));
    EXPECT_EQ(Compare(QString(), QStringLiteral("")), QList<WordDiff>());
    EXPECT_EQ(Compare(sentence, QStringLiteral("The black cat sat.")),
              (QList<WordDiff>{{Operation::EQUAL, "The "}, {Operation::INSERT, "black "},
                               {Operation::EQUAL, "cat sat."}}));
    EXPECT_EQ(Compare(QStringLiteral("The cat"), QStringLiteral("the cat")),
              (QList<WordDiff>{{Operation::DELETE, "The"}, {Operation::INSERT, "the"},
                               {Operation::EQUAL, " cat"}}));
    // The line break is one white space token, so it is replaced whole; a diff by character would
    // delete only the "\r".
    EXPECT_EQ(Compare(QStringLiteral("a\r\nb"), QStringLiteral("a\nb")),
              (QList<WordDiff>{{Operation::EQUAL, "a"}, {Operation::DELETE, "\r\n"},
                               {Operation::INSERT, "\n"}, {Operation::EQUAL, "b"}}));
    EXPECT_EQ(Compare(QString(), QStringLiteral("New words")),
              (QList<WordDiff>{{Operation::INSERT, "New words"}}));
    EXPECT_EQ(Compare(QStringLiteral("Old words"), QString()),
              (QList<WordDiff>{{Operation::DELETE, "Old words"}}));
}

TEST_F(EnglishWordDiffTest, FallsBackToReplacingEverythingPastTheDistinctTokenLimit) {
    // 63,232 distinct tokens fit: the codes run on past the surrogate range up to 0xFFFF.
    const QString atLimit = Words(0, 63231);
    // The last word becomes one that is already in the text, so the pair still has 63,231 words
    // plus the blank, exactly 63,232 tokens.
    const QString lastWordChanged = Words(0, 63230) + QStringLiteral(" w0");
    EXPECT_EQ(Compare(atLimit, lastWordChanged),
              (QList<WordDiff>{{Operation::EQUAL, Words(0, 63230) + " "},
                               {Operation::DELETE, "w63230"}, {Operation::INSERT, "w0"}}));

    // One more, in either text, and the texts are replaced whole, even when equal.
    const QString overLimit = Words(0, 63232);
    EXPECT_EQ(Compare(overLimit, overLimit),
              (QList<WordDiff>{{Operation::DELETE, overLimit}, {Operation::INSERT, overLimit}}));
    // The limit counts both texts together: this one has only 40,001 distinct tokens, but the
    // second brings the total to 63,233. Below the limit the result would be an equal run and an
    // insertion.
    const QString start = Words(0, 40000);
    EXPECT_EQ(Compare(start, start + Words(40000, 63232)),
              (QList<WordDiff>{{Operation::DELETE, start}, {Operation::INSERT, start + Words(40000, 63232)}}));
    // An empty text adds no run of its own, so only the deletion remains.
    EXPECT_EQ(Compare(overLimit, QString()), (QList<WordDiff>{{Operation::DELETE, overLimit}}));
}

}  // namespace TessalineQuillmere::Util
