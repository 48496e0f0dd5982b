#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <vector>

#include "DiffMatchPatch/DiffMatchPatch.h"

namespace TessalineQuillmere::Util {

// One run of a word-level difference: DELETE text is only in the first text, INSERT text only
// in the second, EQUAL text in both. A run always holds whole tokens (words, white space runs,
// punctuation runs).
struct WordDiff {
    DiffMatchPatch::Operation Operation;
    QString Text;

    bool operator==(const WordDiff&) const = default;
};

// The program's one notion of an English word, and word-level differences built on it.
//
// A word is a run of letters, marks and digits (Unicode general categories L, M, N), possibly
// joined by single apostrophes (' or ’) to further such runs: "don't" and "rock’n’roll" are
// one word each, "e-mail" and "3.14" two. Both functions are safe to call from any thread.
class EnglishWordDiff {
public:
    EnglishWordDiff() = delete;

    // Number of words in the text; 0 for an empty (or null) text.
    static int CountWords(QStringView text);

    // Word-level difference between an original and a rewritten text, in text order. Joining
    // the EQUAL and DELETE runs gives `first` back, the EQUAL and INSERT runs `second`.
    // Comparing a text with itself gives one EQUAL run; two empty texts give no runs. When the
    // two texts hold more than 63,232 distinct tokens together, the result is simply DELETE
    // `first`, INSERT `second` (each left out when empty). `dmp` supplies the diff settings
    // (make it with the defaults); it is not changed.
    static QList<WordDiff> Compare(QStringView first, QStringView second,
                                   const DiffMatchPatch::diff_match_patch& dmp);

private:
    friend class EnglishWordDiffTest;

    // The text cut into tokens: words, maximal runs of white space, and maximal runs of
    // anything else. Joined in order they give the text back.
    static std::vector<QStringView> Tokenize(QStringView text);
};

}  // namespace TessalineQuillmere::Util
