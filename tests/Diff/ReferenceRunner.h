#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "DiffMatchPatch/DiffMatchPatch.h"

// Runs the published JavaScript diff-match-patch under node through tests/Diff/reference-driver.js
// and speaks its small line format, for the differential test.
namespace tq::test {

struct ReferenceCase {
    enum class Kind { Diff, Compare, CountWords };
    Kind kind;
    std::u16string text1;
    std::u16string text2;
    double timeout = 0;
    bool checklines = true;
};

// One result line per case, in order. Fails the current test (and returns nothing) when node
// or the fetched reference library is missing or the run fails.
QStringList RunReference(const std::vector<ReferenceCase>& cases);

// "op:length" pairs as the driver prints them (DELETE -1, INSERT 1, EQUAL 0).
std::string FormatRun(TessalineQuillmere::DiffMatchPatch::Operation op, qsizetype length);

// A text as a JSON string with every code unit outside printable ASCII escaped, which also
// carries lone surrogates intact.
std::string JsonString(std::u16string_view text);

}  // namespace tq::test
