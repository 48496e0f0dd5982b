/*
 * Turns test cases into a JSON file in a temporary directory, passes its path to a node process
 * along with the driver script and the reference library, and splits the printed answer into one
 * string per case. JsonString encodes the text fields of that file, while FormatRun spells one run
 * of a diff. A failure is recorded on the current test and yields an empty list, so callers have
 * to check the size before indexing.
 */
#include "ReferenceRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>

#include "support/TestSupport.h"

namespace tq::test {

using TessalineQuillmere::DiffMatchPatch::Operation;

std::string JsonString(std::u16string_view text) {
    std::string json = "\"";
    json.reserve(text.size() + 2);
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            json.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            json += escaped;
        }
    }
    json.push_back('"');
    return json;
}

std::string FormatRun(Operation op, qsizetype length) {
    const char* code = op == Operation::DELETE ? "-1" : op == Operation::INSERT ? "1" : "0";
    return std::string(code) + ":" + std::to_string(length);
}

QStringList RunReference(const std::vector<ReferenceCase>& cases) {
    const QString library = SourceDir() + QStringLiteral("/third_party/diff-match-patch/index.js");
    const QString driver = SourceDir() + QStringLiteral("/tests/Diff/reference-driver.js");
    if (!QFile::exists(library)) {
        ADD_FAILURE() << "The reference library is missing; run scripts/fetch-diff-reference.sh";
        return {};
    }

    std::string json = "[";
    for (const ReferenceCase& c : cases) {
        // Only the opening bracket is there before the first case, so a larger size means that a
        // separator is due.
        if (json.size() > 1)
            json += ",\n";
        switch (c.kind) {
        case ReferenceCase::Kind::Diff:
            json += "[\"d\"," + JsonString(c.text1) + "," + JsonString(c.text2) + "," +
                    std::to_string(c.timeout) + "," + (c.checklines ? "true" : "false") + "]";
            break;
        case ReferenceCase::Kind::Compare:
            json += "[\"c\"," + JsonString(c.text1) + "," + JsonString(c.text2) + "]";
            break;
        case ReferenceCase::Kind::CountWords:
            json += "[\"w\"," + JsonString(c.text1) + "]";
            break;
        }
    }
    json += "]";
    const QString casesPath = QDir(MakeTempDir(QStringLiteral("diff-reference"))).filePath("cases.json");
    QFile file(casesPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(json.data(), static_cast<qint64>(json.size())) !=
                                                static_cast<qint64>(json.size())) {
        ADD_FAILURE() << "Cannot write " << casesPath.toStdString();
        return {};
    }
    // Closing flushes the buffered bytes, which node needs because it reads the file by its path.
    file.close();

    QProcess node;
    node.start(QStringLiteral("node"), {driver, library, casesPath});
    if (!node.waitForFinished(120000) || node.exitStatus() != QProcess::NormalExit ||
        node.exitCode() != 0) {
        ADD_FAILURE() << "node failed: " << node.errorString().toStdString() << "\n"
                      << node.readAllStandardError().toStdString();
        return {};
    }
    QStringList lines = QString::fromUtf8(node.readAllStandardOutput()).split(u'\n');
    // A final newline leaves one empty piece after the split, which would upset the count below.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    if (lines.size() != static_cast<qsizetype>(cases.size())) {
        ADD_FAILURE() << "node answered " << lines.size() << " lines for " << cases.size() << " cases";
        return {};
    }
    return lines;
}

}  // namespace tq::test
