/*
 * Runs WordBodyProcessor over small generated documents to pin down which paragraphs may be
 * rewritten, which labels explain a protected one and how the counts add up. Analyze wraps a body
 * fragment in a package on disk and analyses it; ReasonsOf narrows the result to the last
 * paragraph. One table of rule cases serves both the test that switches options off and the one
 * that changes the prefix. Further tests cover unusable files, which analysis reports in
 * ErrorMessage, cancellation, which is thrown, and the extraction of the rewritable texts.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "support/DocxFixture.h"
#include "support/ProtectionOptions.h"
#include "Package/PackageError.h"
#include "Service/WordBodyProcessor.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Models::WordDocumentAnalysis;
using Models::WordRewriteProtectionOptions;
using Service::WordBodyProcessor;
namespace docx = tq::test::docx;

namespace {

// At 29 characters this clears the length rule, so a paragraph made from it has no label unless
// something else in it is protected. It must stay above SentenceRun, which is built from it when
// the globals are initialized from top to bottom.
const std::string Sentence = "This sentence is long enough.";
const std::string SentenceRun = "<w:r><w:t>" + Sentence + "</w:t></w:r>";
const std::string MathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";

std::string Paragraph(const std::string& content = SentenceRun) {
    return "<w:p>" + content + "</w:p>";
}

// The search resumes behind the prefix just written: with ns0, a match at 1 continues at 5.
// Without that step the default prefix w would match again at the same place and the loop would
// not end. The replacement is plain text, so it would also change a "w:" in a sentence.
std::string WithPrefix(std::string xml, const std::string& prefix) {
    for (size_t at = 0; (at = xml.find("w:", at)) != std::string::npos; at += prefix.size() + 1)
        xml.replace(at, 2, prefix + ":");
    return xml;
}

WordDocumentAnalysis Analyze(const std::string& body, const WordRewriteProtectionOptions& options = {},
                             const std::string& styles = {}, const std::string& prefix = "w") {
    docx::Options fixture;
    fixture.styles = styles.empty() ? std::string() : docx::Styles(styles);
    const QString path = docx::WriteDocument(docx::Document(WithPrefix(body, prefix), prefix), fixture);
    return WordBodyProcessor::AnalyzeDocument(path, options);
}

// ASSERT macros cannot be used in a function that returns a value, so an empty list is handled by
// hand: the placeholder matches no expected label, and last is not called on an empty list.
QStringList ReasonsOf(const std::string& paragraphXml, const WordRewriteProtectionOptions& options = {},
                      const std::string& styles = {}) {
    const WordDocumentAnalysis analysis = Analyze(paragraphXml, options, styles);
    EXPECT_EQ(analysis.ErrorMessage, QString());
    EXPECT_FALSE(analysis.Items.isEmpty());
    return analysis.Items.isEmpty() ? QStringList{"<none>"} : analysis.Items.last().Reasons;
}

WordRewriteProtectionOptions AllOff() {
    WordRewriteProtectionOptions options;
    for (bool* flag : tq::test::ProtectionFlags(options))
        *flag = false;
    return options;
}

// QCoro's waitFor does not carry an exception out, so the awaiting is done in here.
template <typename T>
QCoro::Task<bool> EndsCanceled(QCoro::Task<T> task) {
    // Cancellation is the one exception turned into a result; another kind leaves the coroutine as
    // an exception, and a task that ends normally gives false.
    try {
        co_await task;
    } catch (const Tasks::OperationCanceledException&) {
        co_return true;
    }
    co_return false;
}

struct RuleCase {
    const char* name;
    std::string paragraph;  // the last paragraph of the body is the one judged
    bool WordRewriteProtectionOptions::*option;
    const char16_t* label;
};

// Each fragment must set off exactly one label, because the tests compare the whole list. Tables,
// block content controls and custom XML protect a paragraph from around it; the other rows have
// the trigger inside. Some rules are wide: an element named F counts as math in any namespace,
// vanish counts even when set to false, and a soft line break counts like a page break. The style
// ids toc1 and Heading1 are enough without any style definitions.
const std::vector<RuleCase>& RuleCases() {
    using O = WordRewriteProtectionOptions;
    static const std::vector<RuleCase> cases = {
        {"table cell", "<w:tbl><w:tr><w:tc>" + Paragraph() + "</w:tc></w:tr></w:tbl>", &O::ProtectTables, u"表格内容"},
        {"drawing", Paragraph(SentenceRun + "<w:r><w:drawing/></w:r>"), &O::ProtectImagesShapesAndTextBoxes,
         u"图片/形状/文本框"},
        {"math", Paragraph(SentenceRun + "<m:oMath xmlns:m=\"" + MathNs + "\"/>"), &O::ProtectMath, u"数学公式"},
        {"capital F in any namespace", Paragraph(SentenceRun + "<x:F xmlns:x=\"urn:any\"/>"), &O::ProtectMath, u"数学公式"},
        {"hyperlink", Paragraph("<w:hyperlink r:id=\"rId9\">" + SentenceRun + "</w:hyperlink>"), &O::ProtectHyperlinks,
         u"超链接"},
        {"simple field", Paragraph(SentenceRun + "<w:fldSimple w:instr=\"PAGE\"/>"), &O::ProtectFields, u"域代码"},
        {"footnote", Paragraph(SentenceRun + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>"),
         &O::ProtectFootnotesAndEndnotes, u"脚注/尾注引用"},
        {"tracked paragraph mark", Paragraph("<w:pPr><w:rPr><w:ins w:id=\"1\" w:author=\"a\"/></w:rPr></w:pPr>" + SentenceRun),
         &O::ProtectRevisions, u"修订痕迹"},
        {"block content control", "<w:sdt><w:sdtContent>" + Paragraph() + "</w:sdtContent></w:sdt>",
         &O::ProtectTocAndSdt, u"目录/内容控件"},
        {"toc style", Paragraph("<w:pPr><w:pStyle w:val=\"toc1\"/></w:pPr>" + SentenceRun), &O::ProtectTocAndSdt,
         u"目录/内容控件"},
        {"comment", Paragraph("<w:commentRangeStart w:id=\"0\"/>" + SentenceRun + "<w:commentRangeEnd w:id=\"0\"/>"),
         &O::ProtectComments, u"批注"},
        {"heading style id", Paragraph("<w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + SentenceRun), &O::ProtectHeadings,
         u"标题/大纲段落"},
        {"outline level 9", Paragraph("<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>" + SentenceRun), &O::ProtectHeadings,
         u"标题/大纲段落"},
        {"bookmark", Paragraph("<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + SentenceRun + "<w:bookmarkEnd w:id=\"0\"/>"),
         &O::ProtectBookmarks, u"书签"},
        {"permission", Paragraph("<w:permStart w:id=\"1\"/>" + SentenceRun + "<w:permEnd w:id=\"1\"/>"),
         &O::ProtectPermissions, u"权限范围"},
        {"vanish set to false", Paragraph("<w:r><w:rPr><w:vanish w:val=\"false\"/></w:rPr><w:t>" + Sentence +
                                          "</w:t></w:r>"),
         &O::ProtectHiddenText, u"隐藏文字"},
        {"soft line break", Paragraph(SentenceRun + "<w:r><w:br/></w:r>" + SentenceRun), &O::ProtectPageBreaksAndSectionMarks,
         u"分页/分节标记"},
        {"section mark", Paragraph("<w:pPr><w:sectPr/></w:pPr>" + SentenceRun), &O::ProtectPageBreaksAndSectionMarks,
         u"分页/分节标记"},
        {"smart tag", Paragraph("<w:smartTag w:element=\"e\">" + SentenceRun + "</w:smartTag>"),
         &O::ProtectSmartTagsAndCustomXml, u"智能标记/自定义 XML"},
        {"custom XML around the paragraph", "<w:customXml w:element=\"e\">" + Paragraph() + "</w:customXml>",
         &O::ProtectSmartTagsAndCustomXml, u"智能标记/自定义 XML"},
        {"embedded object", Paragraph(SentenceRun + "<w:r><w:object/></w:r>"), &O::ProtectAltChunksAndEmbeddedObjects,
         u"嵌入对象/外部内容"},
    };
    return cases;
}

}  // namespace

TEST(WordAnalysisTest, EachRuleLabelsItsContentOnlyWhileItsOptionIsOn) {
    for (const RuleCase& rule : RuleCases()) {
        SCOPED_TRACE(rule.name);
        EXPECT_EQ(ReasonsOf(rule.paragraph), QStringList{QString::fromUtf16(rule.label)});
        WordRewriteProtectionOptions options;
        // Member access binds tighter than the pointer-to-member operator, so this takes the
        // case's option first and then clears that flag in options. The other rules stay on.
        options.*rule.option = false;
        EXPECT_EQ(ReasonsOf(rule.paragraph, options), QStringList());
    }
}

TEST(WordAnalysisTest, PrefixesOtherThanWAreResolved) {
    for (const RuleCase& rule : RuleCases()) {
        SCOPED_TRACE(rule.name);
        // The body is rewritten from w to ns0, and the document element gets the same prefix. Code
        // that compared prefixes as text would find no paragraph, which the check on Items catches
        // before last is called.
        const WordDocumentAnalysis analysis = Analyze(rule.paragraph, {}, {}, "ns0");
        ASSERT_EQ(analysis.ErrorMessage, QString());
        ASSERT_FALSE(analysis.Items.isEmpty());
        EXPECT_EQ(analysis.Items.last().Reasons, QStringList{QString::fromUtf16(rule.label)});
        EXPECT_EQ(analysis.Items.last().Text, Analyze(rule.paragraph).Items.last().Text);
    }
}

TEST(WordAnalysisTest, LengthRulesAlwaysApply) {
    const QString empty = QString::fromUtf16(u"空段落");
    const QString shortLabel = QString::fromUtf16(u"短段落");
    // Length is judged after trimming, and 8 characters is the least that passes: seven letters
    // between ideographic spaces (U+3000) are 9 characters but trim to 7 and are short, while
    // eight letters between blanks pass. When nothing is left, both labels apply, the empty one
    // first.
    const std::vector<std::pair<std::string, QStringList>> cases = {
        {"<w:p/>", {empty, shortLabel}},
        {Paragraph("<w:r><w:t xml:space=\"preserve\">    </w:t></w:r>"), {empty, shortLabel}},
        {Paragraph("<w:r><w:t>abcde</w:t></w:r>"), {shortLabel}},
        {Paragraph("<w:r><w:t xml:space=\"preserve\">\u3000abcdefg\u3000</w:t></w:r>"), {shortLabel}},
        {Paragraph("<w:r><w:t xml:space=\"preserve\">  abcdefgh  </w:t></w:r>"), {}},
        // U+FEFF is a character of the text (not white space), even as its first one.
        {Paragraph("<w:r><w:t>\uFEFFabcdefg</w:t></w:r>"), {}},
        // Every other rule off: a paragraph full of protected content is still judged by length.
        {Paragraph("<w:hyperlink><w:r><w:drawing/><w:br/><w:t>abc</w:t></w:r></w:hyperlink>"), {shortLabel}},
        {Paragraph("<w:bookmarkStart/><w:r><w:instrText>TOC</w:instrText><w:t>" + Sentence + "</w:t></w:r>"), {}},
    };
    for (const auto& [paragraph, expected] : cases) {
        SCOPED_TRACE(paragraph);
        EXPECT_EQ(ReasonsOf(paragraph, AllOff()), expected);
    }
}

TEST(WordAnalysisTest, HeadingRuleWalksTheStyleChain) {
    // C reaches the heading in two steps, through B to style 1. LoopA and LoopB are based on each
    // other, so a walk that did not notice the circle would not end.
    const std::string styles =
        "<w:style w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style>"
        "<w:style w:styleId=\"B\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"1\"/></w:style>"
        "<w:style w:styleId=\"C\"><w:name w:val=\"Body\"/><w:basedOn w:val=\"B\"/></w:style>"
        "<w:style w:styleId=\"Outline\"><w:name w:val=\"Outline\"/><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr>"
        "</w:style>"
        "<w:style w:styleId=\"LoopA\"><w:name w:val=\"A\"/><w:basedOn w:val=\"LoopB\"/></w:style>"
        "<w:style w:styleId=\"LoopB\"><w:name w:val=\"B\"/><w:basedOn w:val=\"LoopA\"/></w:style>"
        "<w:style w:styleId=\"Upper\"><w:name w:val=\"Plain\"/><w:basedOn w:val=\"upper\"/></w:style>"
        "<w:style w:styleId=\"upper\"><w:name w:val=\"heading 2\"/></w:style>"
        "<w:style w:styleId=\"Plain\"><w:name w:val=\"Normal\"/></w:style>";
    // Heading1, TITLE and SubtitleX are not defined above: the id itself decides, by how it starts
    // and whatever its case. Outline counts through its outline level. Upper is based on a style
    // named as a heading and still does not count, so the walk does not go on to an id that
    // differs in case alone. An id without a definition is neither a heading nor an error.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Heading1", true}, {"TITLE", true},  {"SubtitleX", true}, {"1", true},      {"C", true},
        {"Outline", true},  {"LoopA", false}, {"Upper", false},    {"Plain", false}, {"Missing", false},
    };
    for (const auto& [styleId, heading] : cases) {
        SCOPED_TRACE(styleId);
        const QStringList reasons =
            ReasonsOf(Paragraph("<w:pPr><w:pStyle w:val=\"" + styleId + "\"/></w:pPr>" + SentenceRun), {}, styles);
        EXPECT_EQ(reasons.contains(QString::fromUtf16(u"标题/大纲段落")), heading);
    }
}

TEST(WordAnalysisTest, DuplicateStyleIdsEndTheAnalysisAtTheFirstParagraphThatNeedsThem) {
    const std::string styles = "<w:style w:styleId=\"X\"/><w:style w:styleId=\"X\"/>";
    // The first paragraph has no style and the second is a heading by its id, so neither needs the
    // definitions. Body cannot be settled that way; looking it up runs into the double X and ends
    // the analysis.
    const std::string body = Paragraph() + Paragraph("<w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + SentenceRun) +
                             Paragraph("<w:pPr><w:pStyle w:val=\"Body\"/></w:pPr>" + SentenceRun) + Paragraph();
    const WordDocumentAnalysis analysis = Analyze(body, {}, styles);
    EXPECT_NE(analysis.ErrorMessage.indexOf("\"X\""), -1) << analysis.ErrorMessage.toStdString();
    // The total covers all four paragraphs although the analysis stopped at the third; the items
    // and the other two counts hold what was finished before that.
    EXPECT_EQ(analysis.TotalParagraphCount, 4);
    EXPECT_EQ(analysis.Items.size(), 2);
    EXPECT_EQ(analysis.RewriteParagraphCount, 1);
    EXPECT_EQ(analysis.ProtectedParagraphCount, 1);

    // With the heading rule off nothing asks for the style definitions, and the same document goes
    // through.
    WordRewriteProtectionOptions noHeadings;
    noHeadings.ProtectHeadings = false;
    EXPECT_EQ(Analyze(body, noHeadings, styles).ErrorMessage, QString());
}

TEST(WordAnalysisTest, HyperlinkFieldToATocBookmarkIsTableOfContents) {
    // A complex field is spread over several runs: begin, instruction, separate, result, end. This
    // one links to a bookmark whose name starts with _Toc, as the entries of a table of contents
    // do, which adds the second label to the field's own.
    const std::string field = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                              "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \\l \"_Toc123\" </w:instrText></w:r>"
                              "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + SentenceRun +
                              "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    EXPECT_EQ(ReasonsOf(Paragraph(field)), (QStringList{QString::fromUtf16(u"域代码"),
                                                        QString::fromUtf16(u"目录/内容控件")}));
    const WordDocumentAnalysis analysis = Analyze(Paragraph(field));
    // The instruction is no part of the text a reader sees, nor of what the model gets.
    EXPECT_EQ(analysis.Items[0].Text, QString::fromStdString(Sentence));
}

TEST(WordAnalysisTest, NumbersEveryParagraphAtAnyDepthAndCountsTheRewritable) {
    WordRewriteProtectionOptions options;
    options.ProtectTables = false;
    const std::string cellText = "  Cell text, untrimmed.  ";
    // In document order: 1 is the title, protected; 2 holds the text box and is protected by its
    // drawing; 3 is inside the box; 4 is the table cell, open because tables are switched off; 5
    // is empty. That makes 2 to rewrite and 3 protected. An outer paragraph gets its number before
    // the one nested in it.
    const std::string body =
        "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr>" + SentenceRun + "</w:p>" +
        Paragraph(SentenceRun + "<w:r><w:tab/><w:drawing><w:txbxContent>" + Paragraph("<w:r><w:t>Inside the text box.</w:t>"
                                                                                "</w:r>") +
                  "</w:txbxContent></w:drawing></w:r>") +
        "<w:tbl><w:tr><w:tc>" + Paragraph("<w:r><w:t xml:space=\"preserve\">" + cellText + "</w:t></w:r>") +
        "</w:tc></w:tr></w:tbl>" + "<w:p/>";
    const WordDocumentAnalysis analysis = Analyze(body, options);
    ASSERT_EQ(analysis.ErrorMessage, QString());
    ASSERT_EQ(analysis.Items.size(), 5);
    EXPECT_EQ(analysis.TotalParagraphCount, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(analysis.Items[i].Index, i + 1);
    // The anchor's text leaves out the text box, which is a paragraph of its own.
    EXPECT_EQ(analysis.Items[1].Text, QString::fromStdString(Sentence));
    EXPECT_FALSE(analysis.Items[1].CanRewrite);
    EXPECT_EQ(analysis.Items[2].Text, "Inside the text box.");
    EXPECT_TRUE(analysis.Items[2].CanRewrite);
    EXPECT_TRUE(analysis.Items[3].CanRewrite);
    EXPECT_EQ(analysis.RewriteParagraphCount, 2);
    EXPECT_EQ(analysis.RewriteSegmentCount, 2);
    EXPECT_EQ(analysis.ProtectedParagraphCount, 3);
    // Characters are counted untrimmed: 20 for the text box and 25 for the cell, including its two
    // blanks at either end, make 45.
    EXPECT_EQ(analysis.RewriteCharCount, 20 + qint64(cellText.size()));
}

TEST(WordAnalysisTest, BadFilesReportTheirFailureInErrorMessage) {
    const QString folder = tq::test::MakeTempDir("bad");
    docx::WriteFile(folder + "/text.docx", "plain text");
    docx::Entries noMain = docx::Minimal(docx::Document(Paragraph()));
    noMain.erase(noMain.begin() + 1);
    docx::Write(folder + "/nomain.docx", noMain);
    docx::Write(folder + "/nobody.docx", docx::Minimal(std::string("<w:document xmlns:w=\"") + docx::W + "\"/>"));
    docx::Write(folder + "/doctype.docx",
                docx::Minimal("<!DOCTYPE x [<!ENTITY e \"" + std::string(100, 'e') + "\">]>" +
                              docx::Document(Paragraph()).substr(55)));
    docx::Write(folder + "/notxml.docx", docx::Minimal("<w:document>"));
    // What Word writes for a password: an OLE compound file whose directory names the
    // encrypted package; a Word 97-2003 file is one too, without that stream.
    const std::string compound = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0');
    // A compound file stores the names in its directory as UTF-16 little-endian, so an ASCII
    // letter is followed by a zero byte: E becomes 45 00. The one-character string makes the plus
    // sign join characters; between two chars it would add numbers.
    const auto utf16 = [](const std::string& ascii) {
        std::string wide;
        for (char c : ascii)
            wide += std::string(1, c) + '\0';
        return wide;
    };
    docx::WriteFile(folder + "/encrypted.docx", compound + utf16("EncryptionInfo") + std::string(50, '\0') +
                                                    utf16("EncryptedPackage") + std::string(4096, '\0'));
    docx::WriteFile(folder + "/legacy.docx", compound + utf16("WordDocument") + std::string(4096, '\0'));
    const std::string good = docx::ReadFile(docx::WriteDocument(docx::Document(Paragraph() + Paragraph())));
    // The cut leaves the start of the ZIP in place, so the file has to be called damaged, unlike
    // text.docx, which is no ZIP at all.
    docx::WriteFile(folder + "/truncated.docx", good.substr(0, good.size() * 2 / 3));
    docx::Entries strict = docx::Minimal(docx::Document(Paragraph()));
    // Replaces the first match. If the text is not there, find gives npos and replace throws, so a
    // changed fixture cannot go unnoticed.
    const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace(strict[1].content, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
            "http://purl.oclc.org/ooxml/officeDocument/relationships/");
    replace(strict[2].content, docx::W, "http://purl.oclc.org/ooxml/wordprocessingml/main");
    docx::Write(folder + "/strict.docx", strict);
    // Here the relationship type stays the usual one and just the markup has the Strict namespace.
    // No element is in the usual Word namespace, yet the answer has to name the Strict format and
    // not report empty content.
    docx::Entries strictNamespace = docx::Minimal(docx::Document(Paragraph()));
    replace(strictNamespace[2].content, docx::W, "http://purl.oclc.org/ooxml/wordprocessingml/main");
    docx::Write(folder + "/strictnamespace.docx", strictNamespace);

    const std::vector<std::pair<QString, QString>> cases = {
        {"missing.docx", "does not exist"},         {"text.docx", "not a ZIP"},
        {"nomain.docx", "Word content is empty"},   {"nobody.docx", "Word content is empty"},
        {"doctype.docx", "DOCTYPE"},                {"notxml.docx", "not well-formed XML"},
        {"encrypted.docx", "is password-protected and cannot be opened"},
        {"legacy.docx", "is an older Word document (.doc), which is not supported"},
        {"truncated.docx", "is damaged"},
        {"strict.docx", "Strict Open XML format, which is not supported"},
        {"strictnamespace.docx", "Strict Open XML format, which is not supported"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name.toStdString());
        const WordDocumentAnalysis analysis = WordBodyProcessor::AnalyzeDocument(folder + "/" + name);
        EXPECT_TRUE(analysis.ErrorMessage.contains(message)) << analysis.ErrorMessage.toStdString();
        EXPECT_EQ(analysis.Items.size(), 0);
        EXPECT_EQ(analysis.TotalParagraphCount, 0);
        // The two entry points treat an unusable file differently: analysis reports a message,
        // extraction throws. Empty Word content is the exception, for which extraction gives an
        // empty list.
        if (message != "Word content is empty")
            EXPECT_THROW(WordBodyProcessor::GetRewriteParagraphs(folder + "/" + name), std::exception);
    }
}

TEST(WordAnalysisTest, BodyWithoutParagraphsIsACleanEmptyResult) {
    const WordDocumentAnalysis analysis = Analyze("<w:sectPr/>");
    // A body without paragraphs is no failure: no message, no items, zero counts. A missing body,
    // in contrast, is reported as empty content.
    EXPECT_EQ(analysis, WordDocumentAnalysis());
}

TEST(WordAnalysisTest, SameFileTwiceGivesTheSameResult) {
    const std::string body = Paragraph() + "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr>" + SentenceRun + "</w:p>";
    const QString path = docx::WriteDocument(docx::Document(body));
    EXPECT_EQ(WordBodyProcessor::AnalyzeDocument(path), WordBodyProcessor::AnalyzeDocument(path));
}

TEST(WordAnalysisTest, CancellationIsThrownNotReported) {
    const QString path = docx::WriteDocument(docx::Document(Paragraph()));
    Tasks::CancellationTokenSource source;
    source.Cancel();
    // Other failures end up in ErrorMessage. This one has to come out as an exception, or a
    // stopped run would look like a bad file.
    EXPECT_THROW(WordBodyProcessor::AnalyzeDocument(path, {}, source.Token()), Tasks::OperationCanceledException);
    EXPECT_TRUE(QCoro::waitFor(EndsCanceled(WordBodyProcessor::AnalyzeDocumentAsync(path, {}, source.Token()))));
    EXPECT_TRUE(
        QCoro::waitFor(EndsCanceled(WordBodyProcessor::GetRewriteParagraphsAsync(path, {}, source.Token()))));

    const WordDocumentAnalysis analysis = QCoro::waitFor(WordBodyProcessor::AnalyzeDocumentAsync(path));
    EXPECT_EQ(analysis, WordBodyProcessor::AnalyzeDocument(path));
    EXPECT_EQ(analysis.RewriteParagraphCount, 1);
}

TEST(WordExtractionTest, ExtractsRewritableParagraphsWithTheirDocumentIndexes) {
    // The heading and the empty paragraph are left out but still take a number, so the results
    // have 2 and 4: Index is the place in the document, not in the returned list.
    const std::string body = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + SentenceRun + "</w:p>" + Paragraph() +
                             "<w:p/>" + Paragraph("<w:r><w:t>Another plain sentence.</w:t></w:r>");
    const QString path = docx::WriteDocument(docx::Document(body));
    const auto paragraphs = WordBodyProcessor::GetRewriteParagraphs(path);
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_EQ(paragraphs[0].Index, 2);
    EXPECT_EQ(paragraphs[0].Text, QString::fromStdString(Sentence));
    EXPECT_EQ(paragraphs[1].Index, 4);
    EXPECT_EQ(QCoro::waitFor(WordBodyProcessor::GetRewriteParagraphsAsync(path)), paragraphs);

    // One paragraph is empty and the other has a single character, below the minimum of 8, so
    // nothing is left to rewrite.
    const QString allProtected = docx::WriteDocument(docx::Document("<w:p/>" + Paragraph("<w:r><w:t>x</w:t></w:r>")));
    EXPECT_TRUE(WordBodyProcessor::GetRewriteParagraphs(allProtected).isEmpty());
    const QString noBody = docx::WriteDocument(std::string("<w:document xmlns:w=\"") + docx::W + "\"/>");
    EXPECT_TRUE(WordBodyProcessor::GetRewriteParagraphs(noBody).isEmpty());
}

// The run reads the file again after the page analysed it: texts still equal share the
// analysis's storage, and a paragraph changed since (or another file's analysis) is read anew.
TEST(WordExtractionTest, TextsEqualToAnEarlierAnalysisShareItsStorage) {
    const QString path = docx::WriteDocument(docx::Document(
        Paragraph() + Paragraph("<w:r><w:t>Another plain sentence.</w:t></w:r>") + Paragraph()));
    QList<Models::WordParagraphAnalysis> known = WordBodyProcessor::AnalyzeDocument(path).Items;
    ASSERT_EQ(known.size(), 3);
    // The list now covers three situations: the first text still matches, the second no longer
    // does, and the third has no earlier entry, because the list is shorter than the document.
    known[1].Text = QStringLiteral("Changed since the analysis.");
    known.removeLast();

    const auto paragraphs = QCoro::waitFor(WordBodyProcessor::GetRewriteParagraphsAsync(path, {}, {}, known));
    EXPECT_EQ(paragraphs, WordBodyProcessor::GetRewriteParagraphs(path));
    ASSERT_EQ(paragraphs.size(), 3);
    // Equal text would not prove sharing, so the buffer addresses are compared. A copied QString
    // keeps pointing to the same buffer, and constData does not detach it.
    EXPECT_EQ(paragraphs[0].Text.constData(), known[0].Text.constData());
    EXPECT_EQ(paragraphs[1].Text, QStringLiteral("Another plain sentence."));
    EXPECT_EQ(paragraphs[2].Text, QString::fromStdString(Sentence));
}
