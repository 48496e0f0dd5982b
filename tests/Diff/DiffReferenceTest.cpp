// Our diff-match-patch port and word-level Compare against the published JavaScript library,
// run by node, on thousands of generated cases (fixed seed, so a failure always comes back).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DiffMatchPatch/DiffMatchPatch.h"
#include "ReferenceRunner.h"
#include "Util/EnglishWordDiff.h"

namespace {

using TessalineQuillmere::DiffMatchPatch::DiffList;
using TessalineQuillmere::DiffMatchPatch::Operation;
using TessalineQuillmere::DiffMatchPatch::diff_match_patch;
using TessalineQuillmere::Util::EnglishWordDiff;
using tq::test::FormatRun;
using tq::test::ReferenceCase;
using Kind = ReferenceCase::Kind;

using Atoms = std::vector<std::u16string>;

// Pieces the generated texts are made of.
const Atoms kTwoLetters{u"a", u"b"};
// With so few letters, chance matches are frequent, and the two diffs must settle them in the same
// way.
const Atoms kSmallAlphabet{u"a", u"b", u"c", u" ", u"\n", u"."};
// The lone "\r" and "\n" can also land side by side and form a "\r\n" that no single atom put
// there.
const Atoms kLineBreaks{u"x", u"y", u"\n", u"\r", u"\r\n", u" "};
// Holds lone high and low surrogates, which can meet by chance and form a valid pair, as well as a
// combining accent, a byte-order mark and several kinds of white space.
const Atoms kUnicode{u"a", u"e", u"\u00e9", u"\u0301", u" ", u"\n", u"\u00a0", u"\u2028", u"\u3000",
                     u"\ufeff", u"\u0085", u"\U0001F600", u"\U0001D400", u"\xd800", u"\xdfff",
                     u"\xd83d", u"'", u"\u2019", u".", u"\t", u"\u65e5"};
// Several entries are more than one word to the comparison, such as "e-mail" and "3.14", while
// both kinds of apostrophe keep a word whole.
const Atoms kWords{u"the", u"The", u"cat", u"sat", u"on", u"mat", u"don't", u"rock\u2019n\u2019roll",
                   u"e-mail", u"3.14", u"na\u00efve", u"cafe\u0301", u"\u65e5\u672c",
                   u"\U0001D400\U0001D401", u"\u0663", u"dogs'", u"'tis", u"a", u"quickly", u"brown"};
// The first entry has to stay a single blank because WordPair uses it by index. Its two repeats
// make a blank come up in 3 of 18 picks.
const Atoms kSeparators{u" ", u" ", u" ", u"  ", u", ", u". ", u"!", u"\n", u"\u00a0", u"\u3000",
                        u"\u0085", u"\ufeff", u"\xd800", u"\U0001F600", u"\t", u"\r\n", u" -- ", u"'"};
// Every entry ends in "\n", so a text made of them consists of whole lines, many of them repeated.
const Atoms kLines{u"The quick brown fox.\n", u"jumps over\n", u"\n", u"the lazy dog\n",
                   u"  indented line\n", u"\r\n", u"Lorem ipsum dolor sit amet.\n", u"x\n"};

// Every instance starts from the same seed, so each list of cases is the same on every run and
// does not depend on the other list. All draws come from one sequence: adding or removing a draw
// changes every case after it.
class CaseGenerator {
public:
    // Both bounds are included, and low must not be above high.
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Uniform(1, 100) <= percent; }
    // Returns a reference into the list, which must outlive it and must not be empty.
    const std::u16string& Pick(const Atoms& atoms) {
        return atoms[static_cast<std::size_t>(Uniform(0, static_cast<int>(atoms.size()) - 1))];
    }

    // The length is counted in atoms, not code units; with a minimum of 0 the text can be empty.
    std::u16string Text(const Atoms& atoms, int minAtoms, int maxAtoms) {
        std::u16string text;
        for (int n = Uniform(minAtoms, maxAtoms); n > 0; --n)
            text += Pick(atoms);
        return text;
    }

    // A few random insertions, deletions and replacements, at code unit positions (so they may
    // split a surrogate pair, which the diff must take in its stride).
    std::u16string Mutate(std::u16string text, const Atoms& atoms, int edits) {
        for (; edits > 0; --edits) {
            // The position may equal the size, which makes an insertion an append and lets an
            // empty text through.
            const auto at = static_cast<std::size_t>(Uniform(0, static_cast<int>(text.size())));
            // Cut to what is left: in a text of 10 units, position 8 and a draw of 5 give a span
            // of 2. At the very end the span is 0 and an erase does nothing.
            const auto span = std::min<std::size_t>(static_cast<std::size_t>(Uniform(1, 6)), text.size() - at);
            switch (Uniform(0, 2)) {
            case 0: text.insert(at, Text(atoms, 1, 3)); break;
            case 1: text.erase(at, span); break;
            default: text.replace(at, span, Text(atoms, 1, 3)); break;
            }
        }
        return text;
    }

    // Words with separators, and a rewrite with about a third of the words changed.
    std::pair<std::u16string, std::u16string> WordPair(int maxWords) {
        std::u16string first, second;
        for (int n = Uniform(0, maxWords); n > 0; --n) {
            const std::u16string& word = Pick(kWords);
            const std::u16string& separator = Chance(70) ? kSeparators[0] : Pick(kSeparators);
            first += word + separator;
            // Of nine equally likely values, 1 drops the word, 2 replaces it, 3 replaces the
            // separator, 4 adds a word after it, and 5 to 9 copy both unchanged.
            const int change = Uniform(1, 9);
            if (change == 1)
                continue;  // dropped
            second += (change == 2 ? Pick(kWords) : word) + (change == 3 ? Pick(kSeparators) : separator);
            if (change == 4)
                second += Pick(kWords) + u" ";
        }
        return {first, second};
    }

private:
    std::mt19937 random_{20261220};
};

std::vector<ReferenceCase> DiffCases() {
    CaseGenerator gen;
    // Edge cases come first: empty and equal texts, and lone surrogates. The two emoji share their
    // high surrogate, so a diff by code unit splits the pair. In the last two pairs the end of one
    // text is the start of the other, which matters to the semantic cleanup.
    std::vector<std::pair<std::u16string, std::u16string>> pairs{
        {u"", u""}, {u"", u"abc"}, {u"abc", u""}, {u"abc", u"abc"}, {u"a", u"b"},
        {u"\xd800", u"\xdc00"}, {u"\U0001F600", u"\U0001F601"}, {u"\n\n", u"\r\n\r\n"},
        {u"The cat sat.", u"The black cat sat."}, {u"abcxxx", u"xxxdef"}, {u"xxxabc", u"defxxx"}};
    const auto add = [&](std::u16string a, std::u16string b) { pairs.emplace_back(std::move(a), std::move(b)); };
    for (const Atoms* atoms : {&kTwoLetters, &kSmallAlphabet, &kLineBreaks}) {
        for (int i = 0; i < 500; ++i) {
            std::u16string a = gen.Text(*atoms, 0, 40);
            // Most second texts are edited copies; the other 30 percent are unrelated to the
            // first.
            add(a, gen.Chance(70) ? gen.Mutate(a, *atoms, gen.Uniform(1, 5)) : gen.Text(*atoms, 0, 40));
        }
    }
    for (int i = 0; i < 600; ++i) {
        std::u16string a = gen.Text(kUnicode, 0, 30);
        add(a, gen.Chance(70) ? gen.Mutate(a, kUnicode, gen.Uniform(1, 4)) : gen.Text(kUnicode, 0, 30));
    }
    for (int i = 0; i < 300; ++i) {
        auto [a, b] = gen.WordPair(40);
        add(a, b);
    }
    for (int i = 0; i < 300; ++i) {
        // Multi-line texts over 100 units take the line-mode road.
        std::u16string a = gen.Text(kLines, 6, 30);
        std::u16string b = a;
        for (int edits = gen.Uniform(1, 6); edits > 0; --edits) {
            // Looks for the next line break from a random position and inserts behind it, or at
            // the end of the text when none follows. A piece without a break of its own joins the
            // start of the following line.
            const auto at = b.find(u'\n', static_cast<std::size_t>(gen.Uniform(0, static_cast<int>(b.size()))));
            b.insert(at == std::u16string::npos ? b.size() : at + 1, gen.Chance(50) ? gen.Pick(kLines) : gen.Text(kSmallAlphabet, 1, 8));
        }
        add(a, gen.Chance(50) ? gen.Mutate(b, kSmallAlphabet, gen.Uniform(0, 4)) : b);
    }
    for (int i = 0; i < 200; ++i) {
        // The diff strips a common start and end before it searches. With these kept and the
        // middles drawn apart, one middle can be empty, which leaves a pure insertion or deletion.
        const std::u16string prefix = gen.Text(kSmallAlphabet, 0, 10);
        const std::u16string suffix = gen.Text(kSmallAlphabet, 0, 10);
        add(prefix + gen.Text(kSmallAlphabet, 0, 6) + suffix, prefix + gen.Text(kSmallAlphabet, 0, 6) + suffix);
    }
    for (int i = 0; i < 200; ++i) {
        // A repeated unit has many equally short diffs: from "ababab" any of the three "ab" can be
        // the deleted one. The port has to choose the same one as the reference.
        std::u16string unit = gen.Text(kSmallAlphabet, 1, 4), a;
        for (int n = gen.Uniform(1, 30); n > 0; --n)
            a += unit;
        add(a, gen.Mutate(a, kSmallAlphabet, gen.Uniform(0, 3)));
    }
    for (int i = 0; i < 150; ++i) {
        // Long texts with a few big edits, where half-match and the bisection both have work.
        std::u16string a = gen.Text(kSmallAlphabet, 150, 600);
        std::u16string b = gen.Mutate(a, kSmallAlphabet, gen.Uniform(1, 12));
        // Puts half of the edited text between two new stretches of 20 to 80 units, so the shared
        // part no longer sits at the start.
        if (gen.Chance(50))
            b = gen.Text(kSmallAlphabet, 20, 80) + b.substr(0, b.size() / 2) + gen.Text(kSmallAlphabet, 20, 80);
        add(a, b);
    }

    std::vector<ReferenceCase> cases;
    for (const auto& [a, b] : pairs) {
        // Drawn once per pair, so its two cases differ only in the time-out. The 3,261 pairs give
        // 6,522 cases.
        const bool checklines = gen.Chance(80);
        // Time-out 0 is the exact algorithm; a generous time-out also runs the half-match
        // shortcut, which the published library takes only when a time limit is set.
        cases.push_back({Kind::Diff, a, b, 0, checklines});
        cases.push_back({Kind::Diff, a, b, 60, checklines});
    }
    return cases;
}

std::vector<ReferenceCase> WordCases() {
    CaseGenerator gen;
    std::vector<ReferenceCase> cases;
    for (int i = 0; i < 800; ++i) {
        // The last 100 pairs have up to 400 words instead of 40.
        auto [a, b] = gen.WordPair(i < 700 ? 40 : 400);
        cases.push_back({Kind::Compare, a, b});
    }
    for (int i = 0; i < 200; ++i) {
        std::u16string a = gen.Text(kUnicode, 0, 40);
        // No edits at all is a possible draw, so some pairs are equal.
        cases.push_back({Kind::Compare, a, gen.Mutate(a, kUnicode, gen.Uniform(0, 4))});
    }
    // Counting needs one text, so the second stays empty.
    for (int i = 0; i < 800; ++i)
        cases.push_back({Kind::CountWords, gen.Chance(50) ? gen.Text(kUnicode, 0, 40) : gen.WordPair(20).first, {}});
    return cases;
}

// Unlike QString::fromStdU16String, keeps a leading byte-order mark.
QString ToQString(const std::u16string& text) {
    // Copies the code units as they are, lone surrogates included, with the length given
    // explicitly.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// None of the atoms contains a percent sign, so the later arg calls can find only the %3 and %4 of
// the template.
QString Describe(const ReferenceCase& c) {
    return QStringLiteral("text1 %1\ntext2 %2\ntimeout %3 checklines %4")
        .arg(QString::fromStdString(tq::test::JsonString(c.text1)),
             QString::fromStdString(tq::test::JsonString(c.text2)))
        .arg(c.timeout)
        .arg(c.checklines);
}

// Our diff as the driver prints it; also checks that every run sits exactly where the runs
// before it end and that the runs give both texts back, which a slip in the offset
// bookkeeping would break.
std::string OurDiff(const ReferenceCase& c, std::string& positionError) {
    diff_match_patch dmp;
    dmp.Diff_Timeout = static_cast<float>(c.timeout);
    DiffList diffs = dmp.diff_main(c.text1, c.text2, c.checklines);
    // Both sides are compared after this cleanup, so it belongs to the result under test. It
    // changes the list in place and must run before the offsets are checked.
    dmp.diff_cleanupSemantic(diffs);
    std::string line;
    std::u16string joined1, joined2;
    std::int32_t at1 = 0, at2 = 0;
    for (const auto& diff : diffs) {
        (diff.operation == Operation::INSERT ? joined2 : joined1) += diffs.TextOf(diff);
        if (diff.operation == Operation::EQUAL)
            joined2 += diffs.TextOf(diff);
        // at1 and at2 are where this run has to start, given the lengths of the runs before it.
        // With "The cat sat." and "The black cat sat.", an equal run of 4 and an insertion of 6
        // put the next run at 4/10.
        if (diff.start1 != at1 || diff.start2 != at2)
            positionError = "run starts at " + std::to_string(diff.start1) + "/" + std::to_string(diff.start2) +
                            ", expected " + std::to_string(at1) + "/" + std::to_string(at2);
        // An insertion takes up no room in the first text, a deletion none in the second.
        at1 += diff.operation == Operation::INSERT ? 0 : diff.length;
        at2 += diff.operation == Operation::DELETE ? 0 : diff.length;
        line += (line.empty() ? "" : " ") + FormatRun(diff.operation, diff.length);
    }
    if (joined1 != c.text1 || joined2 != c.text2)
        positionError = "runs do not give the texts back";
    return line;
}

// These runs carry their own text and no offsets, so only the joined texts can be checked.
// textError stays untouched when they match.
std::string OurCompare(const ReferenceCase& c, std::string& textError) {
    const QString first = ToQString(c.text1);
    const QString second = ToQString(c.text2);
    QString joined1, joined2;
    std::string line;
    for (const auto& run : EnglishWordDiff::Compare(first, second, diff_match_patch())) {
        if (run.Operation != Operation::INSERT)
            joined1 += run.Text;
        if (run.Operation != Operation::DELETE)
            joined2 += run.Text;
        line += (line.empty() ? "" : " ") + FormatRun(run.Operation, run.Text.size());
    }
    if (joined1 != first || joined2 != second)
        textError = "runs do not give the texts back";
    return line;
}

void ExpectSameAsReference(const std::vector<ReferenceCase>& cases) {
    // All cases go out in one call, and line i of the answer belongs to case i.
    const QStringList expected = tq::test::RunReference(cases);
    if (expected.isEmpty())
        return;
    int failures = 0;
    // Stops after ten failures, so one broken rule does not print thousands of cases.
    for (std::size_t i = 0; i < cases.size() && failures < 10; ++i) {
        const ReferenceCase& c = cases[i];
        std::string error;
        std::string ours;
        switch (c.kind) {
        case Kind::Diff: ours = OurDiff(c, error); break;
        case Kind::Compare: ours = OurCompare(c, error); break;
        case Kind::CountWords:
            ours = std::to_string(EnglishWordDiff::CountWords(ToQString(c.text1)));
            break;
        }
        const std::string theirs = expected[static_cast<qsizetype>(i)].toStdString();
        // Both conditions are needed: the printed line holds only operations and lengths, so it
        // can match the reference while an offset is wrong.
        if (ours != theirs || !error.empty()) {
            ++failures;
            ADD_FAILURE() << "case " << i << "\n" << Describe(c).toStdString() << "\nours      " << ours
                          << "\nreference " << theirs << "\n" << error;
        }
    }
}

TEST(DiffReferenceTest, DiffMainAndSemanticCleanupMatchTheReference) {
    ExpectSameAsReference(DiffCases());
}

TEST(DiffReferenceTest, CompareAndCountWordsMatchTheReferenceOnTheSamePatterns) {
    ExpectSameAsReference(WordCases());
}

}  // namespace
