// Documents made by LibreOffice go through analysis, extraction and save, and LibreOffice
// then opens the saved copy. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "Service/WordBodyProcessor.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Service::WordBodyProcessor;

namespace {

QString Office() {
    for (const char* name : {"soffice", "libreoffice"}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// Converts a file into the folder with LibreOffice and returns the converted file's path.
QString Convert(const QString& office, const QString& file, const QString& format, const QString& folder) {
    QProcess process;
    process.start(office, {"--headless", "--norestore", "--convert-to", format, "--outdir", folder, file});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    const QString extension = format.section(':', 0, 0);
    const QString converted = folder + "/" + QFileInfo(file).completeBaseName() + "." + extension;
    return QFileInfo::exists(converted) ? converted : QString();
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

TEST(LibreOfficeRoundTripTest, SavedCopyOpensAndShowsInsertedWordsInGreen) {
    const QString office = Office();
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const QString folder = tq::test::MakeTempDir("office");
    WriteText(folder + "/report.html",
              "<html><body><h1>Quarterly report</h1>"
              "<p>The committee met on Monday to review the results of the quarter.</p>"
              "<p style=\"text-align:center\"><b>Revenue grew steadily across all regions this year.</b></p>"
              "<table border=\"1\"><tr><td>North region figures</td><td>South region figures</td></tr></table>"
              "<p>Read <a href=\"https://example.com/\">the full report</a> before the next meeting.</p>"
              "<p>Overall the outlook remains positive for the coming months.</p></body></html>");
    const QString source = Convert(office, folder + "/report.html", "docx:MS Word 2007 XML", folder);
    ASSERT_FALSE(source.isEmpty());

    const auto analysis = WordBodyProcessor::AnalyzeDocument(source);
    ASSERT_EQ(analysis.ErrorMessage, QString());
    const auto paragraphs = WordBodyProcessor::GetRewriteParagraphs(source);
    ASSERT_GE(paragraphs.size(), 2);
    WordBodyProcessor::RewrittenTexts rewritten;
    for (const auto& paragraph : paragraphs)
        rewritten.insert(paragraph.Index, "Indeed, " + paragraph.Text);
    const QString copy = folder + "/report_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, copy, rewritten, true);

    const QString outFolder = folder + "/out";
    QDir().mkpath(outFolder);
    EXPECT_FALSE(Convert(office, copy, "pdf", outFolder).isEmpty());
    const QString html = Convert(office, copy, "html", outFolder);
    ASSERT_FALSE(html.isEmpty());
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll()).toLower();
    EXPECT_TRUE(page.contains("#00b050")) << "inserted words are green";
    EXPECT_TRUE(page.contains("indeed,"));
    EXPECT_TRUE(page.contains("quarterly report")) << "the protected heading is still there";
}
