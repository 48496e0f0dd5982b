// Small files built to cost a reader unbounded time or memory: each is refused with a
// message that says why, and the source stays as it was.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "support/DocxFixture.h"
#include "Service/WordBodyProcessor.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Models::WordDocumentAnalysis;
using Service::WordBodyProcessor;
namespace docx = tq::test::docx;

namespace {

std::string Repeat(const std::string& text, int count) {
    std::string repeated;
    repeated.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}

std::string NestedParagraphs(int depth) {
    return Repeat("<w:p>", depth) + "<w:r><w:t>Deep inside many paragraphs.</w:t></w:r>" + Repeat("</w:p>", depth);
}

// Sets the uncompressed size that the local header and the central directory give for the
// entry, leaving its data as it is.
std::string WithDeclaredSize(std::string zip, const std::string& entry, std::uint32_t size) {
    const auto put = [&](size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    const std::string local = std::string("PK\x03\x04", 4);
    const std::string central = std::string("PK\x01\x02", 4);
    for (size_t at = zip.find(local); at != std::string::npos; at = zip.find(local, at + 4)) {
        if (zip.compare(at + 30, entry.size(), entry) == 0)
            put(at + 22);
    }
    for (size_t at = zip.find(central); at != std::string::npos; at = zip.find(central, at + 4)) {
        if (zip.compare(at + 46, entry.size(), entry) == 0)
            put(at + 24);
    }
    return zip;
}

std::string PackageBytes(const std::string& documentXml) {
    return docx::ReadFile(docx::WriteDocument(documentXml));
}

}  // namespace

TEST(HostileDocumentTest, EachEndsWithItsReasonAndLeavesTheSourceAlone) {
    // Eight megabytes of XML that deflate to a few kilobytes, then told to be tiny or huge.
    const std::string large = docx::Document("<w:p><w:r><w:t>" + std::string(8 << 20, 'a') + "</w:t></w:r></w:p>");
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"paragraphs nested 10,000 deep", PackageBytes(docx::Document(NestedParagraphs(10000))),
         "nests its elements more than 1000 deep"},
        {"paragraphs nested 100,000 deep", PackageBytes(docx::Document(NestedParagraphs(100000))),
         "nests its elements more than 1000 deep"},
        {"100,000 elements nested below a declaration",
         PackageBytes(docx::Document("<w:p><x:e xmlns:x=\"urn:x\">" + Repeat("<x:e>", 100000) +
                                     Repeat("</x:e>", 100000) + "</x:e></w:p>")),
         "nests its elements more than 1000 deep"},
        {"a part that inflates past the size it gives", WithDeclaredSize(PackageBytes(large), "word/document.xml", 4096),
         "is damaged and cannot be read"},
        {"a part that gives 900 MB", WithDeclaredSize(PackageBytes(large), "word/document.xml", 900u << 20),
         "is larger than 64 MB, more than this program reads"},
    };
    const QString folder = tq::test::MakeTempDir("hostile");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = folder + "/source.docx";
        const QString target = folder + "/target.docx";
        docx::WriteFile(source, c.bytes);

        const WordDocumentAnalysis analysis = WordBodyProcessor::AnalyzeDocument(source);
        EXPECT_TRUE(analysis.ErrorMessage.contains(QString::fromUtf8(c.message))) << analysis.ErrorMessage.toStdString();
        EXPECT_TRUE(analysis.Items.isEmpty());
        try {
            WordBodyProcessor::SaveRewrittenDocument(source, target, {{1, "A rewritten paragraph."}}, true);
            ADD_FAILURE() << "saved";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(docx::ReadFile(source), c.bytes);
    }
}

// A paragraph inside a paragraph (a text box's) has a text of its own; the one around it
// does not hold it again, however deep they nest.
TEST(HostileDocumentTest, NestedParagraphsEachHoldOnlyTheirOwnText) {
    constexpr int Depth = 300;
    std::string body;
    for (int n = 1; n <= Depth; ++n)
        body += "<w:p><w:r><w:t>Paragraph number " + std::to_string(n) + " of the pile.</w:t></w:r>";
    body += Repeat("</w:p>", Depth);
    const WordDocumentAnalysis analysis =
        WordBodyProcessor::AnalyzeDocument(docx::WriteDocument(docx::Document(body)));
    ASSERT_EQ(analysis.ErrorMessage, QString());
    ASSERT_EQ(analysis.Items.size(), Depth);
    for (int n = 1; n <= Depth; ++n)
        EXPECT_EQ(analysis.Items[n - 1].Text, QString("Paragraph number %1 of the pile.").arg(n));
}

// A paragraph put where no reader shows one (in a run's properties or text, or in a run
// outside a text box) is no entry: the rewrite of the paragraph around it replaces its
// runs without taking an entry with them, and the new runs' properties copy no paragraph.
TEST(HostileDocumentTest, AParagraphInsideARunIsNoParagraphOfItsOwn) {
    const std::string inner = "<w:p><w:r><w:t>The inner paragraph of the file.</w:t></w:r></w:p>";
    const std::string outer = "The outer paragraph holds this text.";
    const struct {
        const char* name;
        std::string run;
        int paragraphsKept;  // in the saved copy
    } cases[] = {
        {"in the run properties", "<w:r><w:rPr><w:b/>" + inner + "</w:rPr><w:t>" + outer + "</w:t></w:r>", 1},
        {"in a text box in the run properties",
         "<w:r><w:rPr><w:txbxContent>" + inner + "</w:txbxContent></w:rPr><w:t>" + outer + "</w:t></w:r>", 1},
        {"in the text", "<w:r><w:t>" + outer + inner + "</w:t></w:r>", 1},
        {"directly in the run", "<w:r>" + inner + "<w:t>" + outer + "</w:t></w:r>", 2},
    };
    const QString rewrite = "The outer paragraph holds new text.";
    Models::WordRewriteProtectionOptions options;
    options.ProtectImagesShapesAndTextBoxes = false;  // the text box's name alone protects
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = "<w:p>" + c.run + "</w:p><w:p><w:r><w:t>" + outer + "</w:t></w:r></w:p>";
        const QString source = docx::WriteDocument(docx::Document(body));
        const WordDocumentAnalysis analysis = WordBodyProcessor::AnalyzeDocument(source, options);
        ASSERT_EQ(analysis.ErrorMessage, QString());
        ASSERT_EQ(analysis.Items.size(), 2);
        EXPECT_EQ(analysis.Items[0].Text, QString::fromStdString(outer));
        EXPECT_TRUE(analysis.Items[0].CanRewrite);

        const QString target = QFileInfo(source).absolutePath() + "/copy.docx";
        WordBodyProcessor::SaveRewrittenDocument(source, target, {{1, rewrite}, {2, rewrite}}, true, options);
        const WordDocumentAnalysis copy = WordBodyProcessor::AnalyzeDocument(target, options);
        ASSERT_EQ(copy.Items.size(), 2);
        EXPECT_EQ(copy.Items[0].Text.toStdString(), rewrite.toStdString());
        EXPECT_EQ(copy.Items[1].Text.toStdString(), rewrite.toStdString());
        const std::string xml = docx::ReadEntry(target, "word/document.xml");
        const std::string firstParagraph = xml.substr(0, xml.rfind("<w:p>"));
        size_t paragraphs = 0;
        for (size_t at = firstParagraph.find("<w:p>"); at != std::string::npos; at = firstParagraph.find("<w:p>", at + 1))
            ++paragraphs;
        EXPECT_EQ(paragraphs, static_cast<size_t>(c.paragraphsKept)) << xml;
    }
}

// A run put in the paragraph's properties is none of its text (no reader shows it), for
// the analysis as for the save: saving the text unchanged writes it once.
TEST(HostileDocumentTest, ARunInTheParagraphPropertiesIsNoTextOfIt) {
    const std::string body = "<w:p><w:pPr><w:jc w:val=\"left\"><w:r><w:t>Stray words.</w:t></w:r></w:jc></w:pPr>"
                             "<w:r><w:t>The paragraph's own words.</w:t></w:r></w:p>";
    const QString source = docx::WriteDocument(docx::Document(body));
    const WordDocumentAnalysis analysis = WordBodyProcessor::AnalyzeDocument(source);
    ASSERT_EQ(analysis.Items.size(), 1);
    EXPECT_EQ(analysis.Items[0].Text.toStdString(), "The paragraph's own words.");

    const QString target = QFileInfo(source).absolutePath() + "/copy.docx";
    WordBodyProcessor::SaveRewrittenDocument(source, target, {{1, analysis.Items[0].Text}}, true);
    EXPECT_EQ(WordBodyProcessor::AnalyzeDocument(target).Items[0].Text.toStdString(), "The paragraph's own words.");
    EXPECT_NE(docx::ReadEntry(target, "word/document.xml").find("<w:jc w:val=\"left\"><w:r><w:t>Stray words.</w:t>"),
              std::string::npos);
}
