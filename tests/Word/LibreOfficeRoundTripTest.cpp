// Documents made by LibreOffice go through analysis, extraction and save, and LibreOffice
// then opens the saved copy. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "Service/WordBodyProcessor.h"
#include "support/DocxFixture.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Service::WordBodyProcessor;

namespace {

// Tries soffice before libreoffice on the search path. An empty result tells the tests to skip
// their LibreOffice steps.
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
    // Waits up to 120,000 ms, two minutes. waitForFinished also returns false when the program
    // could not start, so that case ends here with an empty path as well.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    // A format may carry a filter name after a colon: "docx:MS Word 2007 XML" gives the extension
    // "docx", and "txt:Text (encoded):UTF8" gives "txt".
    const QString extension = format.section(':', 0, 0);
    const QString converted = folder + "/" + QFileInfo(file).completeBaseName() + "." + extension;
    // A zero exit code alone is not taken as success; the expected file has to exist, or the
    // caller gets an empty string.
    return QFileInfo::exists(converted) ? converted : QString();
}

// What a reader sees of a document: LibreOffice's plain-text export, one trimmed line per
// paragraph that shows any text (empty when the export fails).
QStringList TextLines(const QString& office, const QString& file, const QString& folder) {
    const QString text = Convert(office, file, "txt:Text (encoded):UTF8", folder);
    if (text.isEmpty())
        return {};
    QStringList lines =
        QString::fromUtf8(tq::test::docx::ReadFile(text)).remove(QChar(0xFEFF)).split('\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

// ASSERT_TRUE needs a void function and returns only from this helper, not from the test that
// called it. The file is flushed and closed when QFile goes out of scope, before LibreOffice reads
// it.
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
    // Extraction may leave protected paragraphs out, so the test asks only for two and rewrites
    // whichever ones it gets.
    ASSERT_GE(paragraphs.size(), 2);
    WordBodyProcessor::RewrittenTexts rewritten;
    // Putting a word in front and keeping the rest makes each change a pure insertion, so
    // "indeed," is the text to look for in the export. Keys are the paragraph indexes that the
    // save expects.
    for (const auto& paragraph : paragraphs)
        rewritten.insert(paragraph.Index, "Indeed, " + paragraph.Text);
    const QString copy = folder + "/report_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, copy, rewritten, true);

    const QString outFolder = folder + "/out";
    QDir().mkpath(outFolder);
    // The PDF's content is not looked at; producing it shows that LibreOffice can load and lay out
    // the copy.
    EXPECT_FALSE(Convert(office, copy, "pdf", outFolder).isEmpty());
    const QString html = Convert(office, copy, "html", outFolder);
    ASSERT_FALSE(html.isEmpty());
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Lower-casing makes the searches below independent of how the export writes hex digits and
    // capitals, so the searched strings have to be lower case too.
    const QString page = QString::fromUtf8(file.readAll()).toLower();
    EXPECT_TRUE(page.contains("#00b050")) << "inserted words are green";
    EXPECT_TRUE(page.contains("indeed,"));
    EXPECT_TRUE(page.contains("quarterly report")) << "the protected heading is still there";
}

// A document that LibreOffice made from tests/Word/fixtures/libreoffice-objects.fodt: a
// picture mid-sentence, a text box, a footnote, a comment, a PAGE field and a hyperlink
// mid-sentence. With every protection off each paragraph is rewritten; the copy keeps
// every object, and its text is the rewrite, nothing twice.
TEST(LibreOfficeRoundTripTest, ObjectsOfADocumentMadeByLibreOfficeSurviveTheRewrite) {
    const QString source = qEnvironmentVariable("TQ_SOURCE_DIR") + "/tests/Word/fixtures/libreoffice-objects.docx";
    ASSERT_TRUE(QFileInfo::exists(source)) << source.toStdString();
    Models::WordRewriteProtectionOptions options;
    for (bool* option : {&options.ProtectImagesShapesAndTextBoxes, &options.ProtectHyperlinks, &options.ProtectFields,
                         &options.ProtectFootnotesAndEndnotes, &options.ProtectComments})
        *option = false;
    const QMap<QString, QString> rewrites = {
        {"The small cat  sat on the warm mat.", "The small grey cat  sat on the mat."},
        {"The shipping list is attached here.", "The shipping list is enclosed here."},
        {"Boxes leave on Friday.", "Boxes ship on Friday."},
        {"The survey was measured twice. Then it was stored.",
         "The survey was carefully measured twice. Then it was archived."},
        {"Prices rose in the spring. Sales followed soon.", "Prices rose sharply in the spring. Sales followed soon after."},
        {"This is page 1 of the report.", "This is page 1 of the annual report."},
        {"Please read the user manual before use.", "Please read the user manual first."},
    };
    WordBodyProcessor::RewrittenTexts rewritten;
    for (const auto& paragraph : WordBodyProcessor::GetRewriteParagraphs(source, options)) {
        ASSERT_TRUE(rewrites.contains(paragraph.Text)) << paragraph.Text.toStdString();
        rewritten.insert(paragraph.Index, rewrites[paragraph.Text]);
    }
    ASSERT_EQ(rewritten.size(), 8);  // the text box is written twice: for new and for old readers
    const QString folder = tq::test::MakeTempDir("office-objects");
    const QString copy = folder + "/objects_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, copy, rewritten, true, options);

    for (const auto& item : WordBodyProcessor::AnalyzeDocument(copy, options).Items) {
        if (rewritten.contains(item.Index))
            EXPECT_EQ(item.Text, rewritten[item.Index]);
    }
    const std::string before = tq::test::docx::ReadEntry(source, "word/document.xml");
    const std::string after = tq::test::docx::ReadEntry(copy, "word/document.xml");
    const auto count = [](const std::string& xml, const std::string& what) {
        size_t n = 0;
        for (size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1))
            ++n;
        return n;
    };
    for (const char* object : {"<w:drawing>", "<w:txbxContent>", "<w:footnoteReference w:id=\"2\"/>",
                               "<w:commentRangeStart w:id=\"0\"/>", "<w:commentRangeEnd w:id=\"0\"/>",
                               "<w:commentReference w:id=\"0\"/>", "<w:fldChar w:fldCharType=",
                               "> PAGE </w:instrText>", "<w:hyperlink r:id=\"rId3\">", "r:embed=\"rId2\""}) {
        EXPECT_EQ(count(after, object), count(before, object)) << object;
        EXPECT_GT(count(after, object), 0u) << object;
    }

    const QString office = Office();
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const QString flat = Convert(office, copy, "fodt", folder);
    ASSERT_FALSE(flat.isEmpty());
    QFile file(flat);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString opened = QString::fromUtf8(file.readAll());
    for (const char* object : {"<draw:image", "<draw:custom-shape", "<text:note ", "<office:annotation",
                               "<office:annotation-end", "<text:page-number", "xlink:href=\"https://example.com/manual\""})
        EXPECT_TRUE(opened.contains(QString::fromUtf8(object))) << object;
    EXPECT_EQ(QString(opened).remove(QRegularExpression("<[^>]*>")).count("Boxes ship on Friday."), 1)
        << "the text box, once";

    // What a reader sees: the rewrites, each once, with the footnote mark after "twice."
    // and the page number inside its sentence (plain text leaves pictures and boxes out).
    EXPECT_EQ(TextLines(office, copy, folder), (QStringList{"The small grey cat  sat on the mat.", "The shipping list is enclosed here.",
                                  "The survey was carefully measured twice.1 Then it was archived.",
                                  "Prices rose sharply in the spring. Sales followed soon after.",
                                  "This is page 0 of the annual report.", "Please read the user manual first."}));
}

namespace {

// Whether every word of the rewrite shows in the line, in order (kept field values may
// stand between them).
bool ShowsEveryWord(const QString& line, const QString& rewrite) {
    const QStringList shown = line.split(' ', Qt::SkipEmptyParts);
    qsizetype at = 0;
    for (const QString& word : rewrite.split(' ', Qt::SkipEmptyParts)) {
        while (at < shown.size() && shown[at] != word)
            ++at;
        if (at++ >= shown.size())
            return false;
    }
    return true;
}

}  // namespace

// A document that LibreOffice made from tests/Word/fixtures/libreoffice-fields.fodt holds
// DATE, TIME, PAGE, NUMPAGES, REF and SEQ fields and a hyperlink; each rewrite replaces
// the words of a field's value. LibreOffice works every field out again when it opens the
// copy, so a new word is seen only where it was written outside the field.
TEST(LibreOfficeRoundTripTest, WordsThatReplaceAFieldValueStillShowOnceTheFieldIsWorkedOutAgain) {
    const QString office = Office();
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const QString source = qEnvironmentVariable("TQ_SOURCE_DIR") + "/tests/Word/fixtures/libreoffice-fields.docx";
    Models::WordRewriteProtectionOptions options;
    options.ProtectFields = false;
    options.ProtectHyperlinks = false;
    options.ProtectBookmarks = false;
    const QStringList rewrites = {
        "The harbour plan was finally signed.",
        "The letter went out on cobalt fjord to every member.",
        "It was posted at amber noon in the morning.",
        "This is page seven of twelve in the report.",
        "We keep to the harbour scheme this year.",
        "Figure nine shows the quay.",
        "Please read the user guide before use.",
    };
    const auto paragraphs = WordBodyProcessor::GetRewriteParagraphs(source, options);
    ASSERT_EQ(paragraphs.size(), rewrites.size());
    WordBodyProcessor::RewrittenTexts rewritten;
    for (qsizetype i = 0; i < paragraphs.size(); ++i)
        rewritten.insert(paragraphs[i].Index, rewrites[i]);
    const QString folder = tq::test::MakeTempDir("office-fields");
    const QString copy = folder + "/fields_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, copy, rewritten, true, options);

    const std::string saved = tq::test::docx::ReadEntry(copy, "word/document.xml");
    for (const char* kept : {">1/3/27<", "> PAGE <", ">harbour plan<", "> REF plan \\h <"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept;

    const QStringList lines = TextLines(office, copy, folder);
    ASSERT_EQ(lines.size(), rewrites.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(ShowsEveryWord(lines[i], rewrites[i])) << lines[i].toStdString();
}

// LibreOffice writes a hyperlink as a hyperlink element and never a field as a simple one,
// so these come from Word's side: a HYPERLINK field, whose display text is the author's,
// and simple PAGE and DATE fields, which LibreOffice works out again.
TEST(LibreOfficeRoundTripTest, AHyperlinkFieldTakesNewWordsAndASimpleFieldKeepsItsValue) {
    const QString office = Office();
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const auto run = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
    const std::string body =
        "<w:p>" + run("Please read ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>"
        " HYPERLINK \"https://example.com/manual\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
        "</w:r>" + run("the user manual") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + run(" before use.") +
        "</w:p><w:p>" + run("This is page ") + "<w:fldSimple w:instr=\" PAGE \">" + run("4") + "</w:fldSimple>" +
        run(" of the report.") + "</w:p><w:p>" + run("Sent on ") + "<w:fldSimple w:instr=\" DATE \">" +
        run("1/3/2027") + "</w:fldSimple>" + run(" to every member.") + "</w:p>";
    const QString source = tq::test::docx::WriteDocument(tq::test::docx::Document(body));
    const QStringList rewrites = {"Please read the user guide before use.", "This is page seven of the report.",
                                  "Sent on cobalt fjord to every member."};
    Models::WordRewriteProtectionOptions options;
    options.ProtectFields = false;
    const QString folder = tq::test::MakeTempDir("office-simple-fields");
    const QString copy = folder + "/simple_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, copy, {{1, rewrites[0]}, {2, rewrites[1]}, {3, rewrites[2]}}, true,
                                             options);

    const QStringList lines = TextLines(office, copy, folder);
    ASSERT_EQ(lines.size(), rewrites.size());
    EXPECT_EQ(lines[0], rewrites[0]) << "the hyperlink's display text took the new word";
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(ShowsEveryWord(lines[i], rewrites[i])) << lines[i].toStdString();
}

// A document that LibreOffice made from tests/Word/fixtures/leading-feff.fodt: paragraphs
// that begin with two and with eight U+FEFF, in one run and split over runs. Every one is
// text: counted, kept by a save of the unchanged text, never marked as inserted.
TEST(LibreOfficeRoundTripTest, EveryLeadingZeroWidthNoBreakSpaceIsKept) {
    const QString source = qEnvironmentVariable("TQ_SOURCE_DIR") + "/tests/Word/fixtures/leading-feff.docx";
    ASSERT_TRUE(QFileInfo::exists(source)) << source.toStdString();
    const QString two = QString(2, QChar(0xFEFF));
    const QString eight = QString(8, QChar(0xFEFF));
    // The first two are exactly eight characters long: one lost would make them short.
    const QStringList texts = {two + "Hello.", two + "Hello.", eight + "Eight marks lead this line.",
                               eight + "Eight marks lead this line."};

    const auto analysis = WordBodyProcessor::AnalyzeDocument(source);
    ASSERT_EQ(analysis.ErrorMessage, QString());
    ASSERT_EQ(analysis.Items.size(), texts.size());
    qint64 characters = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(analysis.Items[i].Text, texts[i]) << i;
        EXPECT_TRUE(analysis.Items[i].CanRewrite) << i;
        characters += texts[i].size();
    }
    EXPECT_EQ(analysis.RewriteCharCount, characters);

    WordBodyProcessor::RewrittenTexts unchanged;
    for (const auto& paragraph : WordBodyProcessor::GetRewriteParagraphs(source))
        unchanged.insert(paragraph.Index, paragraph.Text);
    ASSERT_EQ(unchanged.size(), texts.size());
    const QString folder = tq::test::MakeTempDir("office-feff");
    const QString copy = folder + "/leading-feff_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, copy, unchanged, true);
    for (const auto& item : WordBodyProcessor::AnalyzeDocument(copy).Items)
        EXPECT_EQ(item.Text, texts[item.Index - 1]);
    EXPECT_EQ(tq::test::docx::ReadEntry(copy, "word/document.xml").find("00B050"), std::string::npos)
        << "nothing was inserted";

    const QString office = Office();
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_FALSE(Convert(office, copy, "txt:Text (encoded):UTF8", folder).isEmpty());
    // The export begins with a byte-order mark of its own.
    const QString exported = QString::fromUtf8(tq::test::docx::ReadFile(folder + "/leading-feff_Tessaline-Quillmere-Rewritten.txt"));
    EXPECT_EQ(exported.split('\n', Qt::SkipEmptyParts), texts);
}
