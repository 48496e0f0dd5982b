/*
 * Builds small Word packages, saves copies of them with a map from paragraph numbers, counted from
 * 1, to new texts, and checks the copies in two ways: by the XML of a paragraph and by the text a
 * fresh analysis reads. Save writes a source and its copy into one folder, ParagraphXml reads the
 * paragraphs back, and PlainRun and GreenRun spell out the runs a save should write. Tables of
 * cases go through ExpectPlacements, which takes the same steps with every protection off. The
 * last tests cover failures: which error comes first, and that an existing target stays as it was
 * until a save succeeds.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotask.h>

#include "support/DocxFixture.h"
#include "support/ProtectionOptions.h"
#include "Package/PackageError.h"
#include "Package/WordprocessingDocument.h"
#include "Service/WordBodyProcessor.h"
#include "Service/WordParagraphs.h"
#include "Service/WordProcessorErrors.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using Models::WordRewriteProtectionOptions;
using Service::WordBodyProcessor;
namespace docx = tq::test::docx;

namespace {

// Protected by the default options, so an entry of the map for this paragraph is ignored; two
// tests rely on that.
const std::string Heading = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>A heading that stays</w:t>"
                            "</w:r></w:p>";

// Leaves out xml:space, although the spaces at the ends of these texts count. The runs a save
// builds do carry the attribute, so a plain "<w:r><w:t>3</w:t></w:r>" in an expected result stands
// for a run that was left as it was. The text goes in unescaped and must already be valid XML.
std::string Runs(const std::string& first, const std::string& firstProperties = "") {
    return "<w:r>" + firstProperties + "<w:t>" + first + "</w:t></w:r>";
}

struct Saved {
    QString source;
    QString target;
};

// The defaults are green highlighting, every protection on and the prefix w. The prefix has to
// match the one used in the body. An exception from the save is not caught here and fails the
// calling test.
Saved Save(const std::string& body, const WordBodyProcessor::RewrittenTexts& texts, bool highlight = true,
           const WordRewriteProtectionOptions& options = {}, const docx::Options& fixture = {},
           const std::string& prefix = "w") {
    Saved saved;
    saved.source = docx::WriteDocument(docx::Document(body, prefix), fixture);
    saved.target = QFileInfo(saved.source).absolutePath() + "/fixture_Tessaline-Quillmere-Rewritten.docx";
    WordBodyProcessor::SaveRewrittenDocument(saved.source, saved.target, texts, highlight, options);
    return saved;
}

// The paragraphs of a saved document as they are written in it.
std::vector<std::string> ParagraphXml(const QString& path) {
    // The XML is copied into strings while the package is open, so the result does not depend on
    // the document after it closes.
    auto document = Package::WordprocessingDocument::OpenReadOnly(path);
    std::vector<std::string> xml;
    for (const Package::Element& paragraph : Service::WordParagraphs::Collect(document.Body()))
        xml.push_back(paragraph.OuterXml());
    return xml;
}

// Puts the colour behind the given properties, which is the right order for bold and the like.
// Properties that belong after the colour, such as w:sz, do not fit this helper, so the colour
// test writes those runs out.
std::string GreenRun(const std::string& text, const std::string& properties = "") {
    return "<w:r><w:rPr>" + properties + "<w:color w:val=\"00B050\"/></w:rPr><w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
}

// Without properties there is no w:rPr element at all, not an empty one.
std::string PlainRun(const std::string& text, const std::string& properties = "") {
    const std::string rPr = properties.empty() ? "" : "<w:rPr>" + properties + "</w:rPr>";
    return "<w:r>" + rPr + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// Returns the message of the expected kind of error. Any other standard exception comes back with
// "wrong failure: " in front, and a call that throws nothing as "no failure", so one EXPECT_EQ
// checks both the type and the text and shows what happened instead. The expected type has to be
// caught first, as it would also match std::exception.
template <typename Error>
std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("wrong failure: ") + other.what();
    }
    return "no failure";
}

const std::string MathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";
const std::string DrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";

// Every protection off: paragraphs with objects and containers are rewritten too.
WordRewriteProtectionOptions NothingProtected() {
    WordRewriteProtectionOptions o;
    // Goes through the list of flags instead of naming them, so a flag added to that list is
    // turned off here too.
    for (bool* option : tq::test::ProtectionFlags(o))
        *option = false;
    return o;
}

// Where each fragment is found in the text, each after the one before; npos when one is missing.
size_t InOrder(const std::string& text, const std::vector<std::string>& fragments) {
    // Each search starts behind the last match, so fragments must not overlap: in "abcab", "ab"
    // and "ab" are found and give 5, while "ab" and "bc" give npos. With no fragments the result
    // is 0.
    size_t at = 0;
    for (const std::string& fragment : fragments) {
        at = text.find(fragment, at);
        if (at == std::string::npos)
            return at;
        at += fragment.size();
    }
    return at;
}

// One paragraph's content, rewritten with nothing protected: the fragments its saved XML
// holds in order, and the text the copy reads back.
struct PlacementCase {
    const char* name;
    std::string content;
    QString rewrite;
    QString savedText;  // the rewrite unless a container or field kept its words
    // A fragment such as ">The <" takes in the ends of the tags around it and so matches an
    // element holding just that text. Without the angle brackets the words may be part of a longer
    // text.
    std::vector<std::string> inOrder;
};

// Each content becomes the only top-level paragraph of a document, hence the key 1 and the index
// 0. The XML shows where things were put and the analysis what is read; a word written twice could
// pass the first check but not the second.
void ExpectPlacements(const std::vector<PlacementCase>& cases) {
    const WordRewriteProtectionOptions options = NothingProtected();
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved saved = Save("<w:p>" + c.content + "</w:p>", {{1, c.rewrite}}, true, options);
        const std::string paragraph = ParagraphXml(saved.target)[0];
        EXPECT_NE(InOrder(paragraph, c.inOrder), std::string::npos) << paragraph;
        EXPECT_EQ(WordBodyProcessor::AnalyzeDocument(saved.target, options).Items[0].Text.toStdString(),
                  (c.savedText.isEmpty() ? c.rewrite : c.savedText).toStdString());
    }
}

// The result is XML, not text, so it can hold formatted runs or another whole field. The field
// comes complete, from its begin to its end.
std::string ComplexField(const std::string& instruction, const std::string& result) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + instruction +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + result +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

}  // namespace

TEST(WordSaveTest, RewritesOnlyTheMappedParagraphsAndKeepsEverythingElse) {
    const std::string plain = "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + Runs("The cat ") +
                              Runs("sat.", "<w:rPr><w:b/></w:rPr>") + "</w:p>";
    const std::string untouched = "<w:p><w:r><w:t xml:space=\"preserve\">Nobody rewrote this one. </w:t></w:r></w:p>";
    const std::string body = Heading + plain + untouched + "<w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr>";
    docx::Entries entries = docx::Minimal(docx::Document(body));
    // The footer goes into the middle of the list and the image to its end, so the loop below
    // would notice a save that regroups the entries.
    entries.insert(entries.begin() + 2, {"word/footer1.xml", "<w:ftr xmlns:w=\"urn:w\">Footer</w:ftr>"});
    // The explicit length of 17 is needed because the data holds zero bytes, the first of which
    // would otherwise end the string.
    entries.push_back({"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0\0binary", 17)});
    const QString source = docx::Write(tq::test::MakeTempDir("save") + "/source.docx", entries);
    const std::string sourceBytes = docx::ReadFile(source);
    // Nothing here creates the folder "out", so the save has to.
    const QString target = QFileInfo(source).absolutePath() + "/out/copy.docx";

    // Paragraph 1 is the protected heading and paragraph 3 has no entry, so the second one alone
    // may change.
    WordBodyProcessor::SaveRewrittenDocument(source, target, {{1, "Ignored: a heading."}, {2, "The black cat sat."}},
                                             true);

    EXPECT_EQ(docx::ReadFile(source), sourceBytes);
    const docx::Entries saved = docx::Read(target);
    // An assertion, because the loop indexes both lists with the same number.
    ASSERT_EQ(saved.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(saved[i].name, entries[i].name);
        if (entries[i].name != "word/document.xml")
            EXPECT_EQ(saved[i].content, entries[i].content) << entries[i].name;
    }
    const std::string document = docx::ReadEntry(target, "word/document.xml");
    EXPECT_NE(document.find(Heading), std::string::npos);
    // Compared as written, including its trailing space and its attribute.
    EXPECT_NE(document.find(untouched), std::string::npos);
    EXPECT_NE(document.find("<w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr>"), std::string::npos);
    // The word comparison keeps "The ", inserts "black " and keeps "cat sat.". The source had "cat
    // " and "sat." in separate runs, but kept words that follow one another are joined. Each new
    // run is bold, as the formatting comes from the first run that has any, here the second.
    EXPECT_EQ(ParagraphXml(target)[1], "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + PlainRun("The ", "<w:b/>") +
                                           GreenRun("black ", "<w:b/>") + PlainRun("cat sat.", "<w:b/>") + "</w:p>");

    const auto analysis = WordBodyProcessor::AnalyzeDocument(target);
    EXPECT_EQ(analysis.Items[1].Text, "The black cat sat.");
}

TEST(WordSaveTest, InsertedRunsTakeGreenInPlaceOfTheTemplateColour) {
    // The old colour has to go as a whole. If its themeColor attribute stayed, Word would show the
    // theme's colour instead of the green value.
    const std::string themed = "<w:b/><w:color w:val=\"FF0000\" w:themeColor=\"accent1\"/><w:sz w:val=\"28\"/>";
    // Without a colour to replace, the new one has to go between w:i and w:sz, because the schema
    // fixes the order of run properties.
    const std::string sized = "<w:i/><w:sz w:val=\"28\"/><w:lang w:val=\"en-GB\"/>";
    const std::string body = "<w:p>" + Runs("Colours of the sea.", "<w:rPr>" + themed + "</w:rPr>") + "</w:p>" +
                             "<w:p>" + Runs("Colours of the sea.", "<w:rPr>" + sized + "</w:rPr>") + "</w:p>";
    const Saved saved = Save(body, {{1, "Colours of the deep sea."}, {2, "Colours of the deep sea."}});
    const auto paragraphs = ParagraphXml(saved.target);
    EXPECT_EQ(paragraphs[0], "<w:p>" + PlainRun("Colours of the ", themed) +
                                 "<w:r><w:rPr><w:b/><w:color w:val=\"00B050\"/><w:sz w:val=\"28\"/></w:rPr>"
                                 "<w:t xml:space=\"preserve\">deep </w:t></w:r>" +
                                 PlainRun("sea.", themed) + "</w:p>");
    EXPECT_EQ(paragraphs[1], "<w:p>" + PlainRun("Colours of the ", sized) +
                                 "<w:r><w:rPr><w:i/><w:color w:val=\"00B050\"/><w:sz w:val=\"28\"/>"
                                 "<w:lang w:val=\"en-GB\"/></w:rPr><w:t xml:space=\"preserve\">deep </w:t></w:r>" +
                                 PlainRun("sea.", sized) + "</w:p>");
}

TEST(WordSaveTest, TemplateComesFromTheFirstFormattedRun) {
    // The first run has no properties, so the bold of the second serves for the whole paragraph.
    // The new text equals the present one, yet the paragraph is still rebuilt, as a single run.
    const std::string formattedSecond = "<w:p>" + Runs("Quite a plain ") + Runs("sentence.", "<w:rPr><w:b/></w:rPr>") +
                                        "</w:p>";
    const std::string unformatted = "<w:p>" + Runs("Quite a plain sentence.") + "</w:p>";
    const Saved highlighted = Save(formattedSecond + unformatted,
                                   {{1, "Quite a plain sentence."}, {2, "Quite a simple sentence."}});
    const auto paragraphs = ParagraphXml(highlighted.target);
    EXPECT_EQ(paragraphs[0], "<w:p>" + PlainRun("Quite a plain sentence.", "<w:b/>") + "</w:p>");
    // Where one word replaces another, the spaces on both sides stay with the kept text, so the
    // green run holds just "simple".
    EXPECT_EQ(paragraphs[1], "<w:p>" + PlainRun("Quite a ") + GreenRun("simple") + PlainRun(" sentence.") + "</w:p>");

    // Without highlighting the runs are split in the same way but get no colour, and here no
    // properties at all.
    const Saved plain = Save(unformatted, {{1, "Quite a simple sentence."}}, false);
    EXPECT_EQ(ParagraphXml(plain.target)[0],
              "<w:p>" + PlainRun("Quite a ") + PlainRun("simple") + PlainRun(" sentence.") + "</w:p>");
}

TEST(WordSaveTest, LineBreaksBecomeBreakElementsInsideTheChunk) {
    const std::string body = "<w:p>" + Runs("One line of text only.") + "</w:p>";
    // Nothing in common with the present text: the whole new text is one inserted chunk.
    const Saved saved = Save(body, {{1, "Alpha\nbeta\r\ngamma\r"}}, false);
    // A line feed, a carriage return with a line feed, and a lone carriage return each give one
    // break, so the text makes three breaks and four text elements. The last element is empty
    // because the text ends in a break.
    EXPECT_EQ(ParagraphXml(saved.target)[0],
              "<w:p><w:r><w:t xml:space=\"preserve\">Alpha</w:t><w:br/><w:t xml:space=\"preserve\">beta</w:t>"
              "<w:br/><w:t xml:space=\"preserve\">gamma</w:t><w:br/><w:t xml:space=\"preserve\"/></w:r></w:p>");
}

// An object is no text, so its place follows from the words around it: with a picture between "The
// cat " and "sat", the new word "black" goes before "cat " and the picture stays behind it.
// Fragments found in order would not show a word written twice; the text read back does.
TEST(WordSaveTest, ObjectsStayInOrderWhereTheWordDiffPutsThemAndNoTextIsWrittenTwice) {
    const std::string picture =
        "<w:r><w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
        "<wp:docPr id=\"1\" name=\"Picture 1\"/></wp:inline></w:drawing></w:r>";
    const std::string footnote = "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>"
                                 "<w:footnoteReference w:id=\"2\"/></w:r>";
    // Stops after the separator, so that a case can put a result of its own between this and
    // fieldEnd.
    const std::string fieldCode = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                                  "xml:space=\"preserve\"> PAGE </w:instrText></w:r><w:r><w:fldChar "
                                  "w:fldCharType=\"separate\"/></w:r>";
    const std::string fieldEnd = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    const std::string link = "<w:hyperlink r:id=\"rId5\">";
    const std::string linkRun = "<w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>the manual</w:t></w:r>";
    // Has to come back unchanged, although its words are not part of the paragraph's text.
    const std::string deleted = "<w:del w:id=\"7\" w:author=\"A\"><w:r><w:delText>rather old </w:delText></w:r>"
                                "</w:del>";
    const std::string control = "<w:sdt><w:sdtPr><w:alias w:val=\"Client\"/></w:sdtPr><w:sdtContent>";
    // Removing "3" from "This is page 3 of the report." leaves the value in its field, and a run
    // with a single space keeps it apart from "of"; savedText gives that result. Math is not
    // paragraph text, so its case has two spaces where the formula stands. In the case without a
    // common word the full stop still matches, so it ends up behind the picture and the new words
    // before it.
    ExpectPlacements({
        {"picture mid-sentence", Runs("The cat ") + picture + Runs("sat on the mat."),
         "The black cat sat on the mat.", {},
         {"The ", "black ", "cat ", "<w:drawing>", "<wp:docPr", "sat on the mat."}},
        {"picture inside removed words", Runs("The big ") + picture + Runs("dog sat."), "The dog sat.", {},
         {">The <", "<w:drawing>", ">dog sat.<"}},
        // Among replaced words, at the nearer edge of the new ones.
        {"picture inside replaced words", Runs("The big old ") + picture + Runs("dog sat."), "The small cat sat.", {},
         {">The <", "small cat", "<w:drawing>", "sat."}},
        {"tab and text in one run",
         "<w:r><w:rPr><w:b/></w:rPr><w:t>Name:</w:t><w:tab/><w:t>Ada Lovelace wrote it.</w:t></w:r>",
         "Name: Ada Lovelace wrote this.", {},
         {"<w:b/></w:rPr><w:t xml:space=\"preserve\">Name:", "<w:tab/>", "Ada Lovelace wrote ", "this"}},
        {"footnote reference", Runs("It was measured twice.") + footnote + Runs(" Then it was stored."),
         "It was carefully measured twice. Then it was kept.", {},
         {"<w:t xml:space=\"preserve\">It was ", "carefully ", "measured twice.", "<w:footnoteReference w:id=\"2\"/>",
          "Then it was ", "kept"}},
        {"comment", "<w:commentRangeStart w:id=\"3\"/>" + Runs("Prices rose in the spring.") +
                        "<w:commentRangeEnd w:id=\"3\"/><w:r><w:commentReference w:id=\"3\"/></w:r>" +
                        Runs(" Sales followed."),
         "Prices rose sharply in the spring. Sales followed.", {},
         {"<w:commentRangeStart w:id=\"3\"/>", "sharply ", "spring.", "<w:commentRangeEnd w:id=\"3\"/>",
          "<w:commentReference w:id=\"3\"/>", " Sales followed."}},
        {"PAGE field", Runs("This is page ") + fieldCode + "<w:r><w:rPr><w:i/></w:rPr><w:t>3</w:t></w:r>" + fieldEnd +
                           Runs(" of the report."),
         "This is page 3 of the long report.", {},
         {"This is page ", "<w:instrText xml:space=\"preserve\"> PAGE </w:instrText>", "separate",
          "<w:r><w:rPr><w:i/></w:rPr><w:t>3</w:t></w:r>", "end", " of the ", "long "}},
        {"hyperlink mid-sentence", Runs("Read ") + link + linkRun + "</w:hyperlink>" + Runs(" before use."),
         "Please read the manual first.", {},
         {"Please read", link, "Hyperlink", ">the manual<", "</w:hyperlink>", "first"}},
        {"hyperlink words replaced", Runs("Read ") + link + linkRun + "</w:hyperlink>" + Runs(" before use."),
         "Read the guide before use.", {},
         {link, "Hyperlink", ">the <", "Hyperlink", "<w:color w:val=\"00B050\"/>", ">guide<", "</w:hyperlink>"}},
        // Containers keep the words the rewrite dropped, set off by a space.
        {"hyperlink words all removed", Runs("Read ") + link + linkRun + "</w:hyperlink>" + Runs(" before use."),
         "Read before use.", "Read the manual before use.", {link, linkRun, "</w:hyperlink>"}},
        {"field result removed", Runs("This is page ") + fieldCode + Runs("3") + fieldEnd + Runs(" of the report."),
         "This is page of the report.", "This is page 3 of the report.",
         {"separate", "<w:r><w:t>3</w:t></w:r>", "end", "<w:t xml:space=\"preserve\"> </w:t>", "of the report."}},
        {"content control holding a smart tag", Runs("We thank ") + control + "<w:smartTag w:element=\"company\">" +
                                                    Runs("Acme Limited") + "</w:smartTag></w:sdtContent></w:sdt>" +
                                                    Runs(" for the order."),
         "We thank Acme Ltd for the order.", {}, {"<w:smartTag", ">Acme <", ">Ltd<", "</w:smartTag>", " for the order."}},
        {"tracked insertion", Runs("The ") + "<w:ins w:id=\"8\" w:author=\"A\"><w:r><w:t>second draft</w:t></w:r></w:ins>" +
                                  Runs(" works."),
         "The second revised draft works well.", {},
         {"<w:ins w:id=\"8\" w:author=\"A\">", "second ", "revised ", "draft", "</w:ins>", "well"}},
        {"math stays as it is", Runs("The area is ") + "<m:oMath xmlns:m=\"" + MathNs + "\"><m:r><m:t>πr²</m:t></m:r>"
                                    "</m:oMath>" + Runs(" for a circle."),
         "The area is  for any circle.", {}, {"<m:t>πr²</m:t></m:r></m:oMath>", "any"}},
        {"no word in common", Runs("One two three ") + picture + Runs("four five six."),
         "Alpha beta gamma delta epsilon zeta.", {}, {"Alpha beta gamma delta epsilon zeta", "<w:drawing>", ">.<"}},
        {"content control", Runs("We thank ") + control + Runs("Acme Limited") + "</w:sdtContent></w:sdt>" +
                                Runs(" for the order."),
         "We warmly thank Acme Limited for their order.", {},
         {"warmly ", "<w:sdtPr><w:alias w:val=\"Client\"/></w:sdtPr><w:sdtContent>", ">Acme Limited<",
          "</w:sdtContent></w:sdt>", " for ", "their"}},
        {"deleted revision and bookmark", Runs("A ") + deleted + "<w:bookmarkStart w:id=\"0\" w:name=\"plan\"/>" +
                                              Runs("plan for the year.") + "<w:bookmarkEnd w:id=\"0\"/>",
         "A plan for the coming year.", {},
         {">A <", deleted, "<w:bookmarkStart", "plan for the ", "coming ", "year.", "<w:bookmarkEnd"}},
        {"wrapper of another namespace", Runs("We met ") + "<x:wrap xmlns:x=\"urn:x\">" + Runs("in the old hall") +
                                             "</x:wrap>" + Runs(" yesterday."),
         "We met in the new hall yesterday.", {},
         {"<x:wrap", "<w:r><w:rPr><w:color w:val=\"00B050\"/></w:rPr><w:t xml:space=\"preserve\">new<", "</x:wrap>",
          "yesterday"}},
        {"run that declares its picture's prefix",
         "<w:r xmlns:wp=\"" + DrawingNs + "\"><w:t xml:space=\"preserve\">It shows a cat </w:t>"
         "<w:drawing><wp:inline><wp:docPr id=\"4\" name=\"Cat\"/></wp:inline></w:drawing></w:r>" + Runs("today."),
         "It shows a black cat today.", {},
         {"It shows a ", "black ", "cat ", "<w:r xmlns:wp=\"" + DrawingNs + "\"><w:drawing>", "today."}},
        {"simple field", Runs("Written by ") + "<w:fldSimple w:instr=\" AUTHOR \">" + Runs("Ada") + "</w:fldSimple>" +
                             Runs(" in London."),
         "Written by Ada in foggy London.", {}, {"<w:fldSimple w:instr=\" AUTHOR \">", ">Ada<", "</w:fldSimple>", "foggy"}},
    });
}

// The paragraph is made of "See page ", "4" and " for details."; the instruction and the deleted
// word between them must not show up in the text offered for rewriting.
TEST(WordSaveTest, FieldInstructionsAndDeletedTextAreNotTextToRewrite) {
    const std::string body = "<w:p>" + Runs("See page ") +
                             "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGEREF x </w:instrText>"
                             "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + Runs("4") +
                             "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:del><w:r><w:delText> twice</w:delText>"
                             "</w:r></w:del>" + Runs(" for details.") + "</w:p>";
    const QString source = docx::WriteDocument(docx::Document(body));
    const auto paragraphs = WordBodyProcessor::GetRewriteParagraphs(source, NothingProtected());
    ASSERT_EQ(paragraphs.size(), 1);
    EXPECT_EQ(paragraphs[0].Text, "See page 4 for details.");
}

// A field that works its value out (a date, a page number, a cross-reference) shows that
// value again at its next update, so new words go beside it and its value stays as it
// was; a hyperlink's display text is the author's and takes new words.
TEST(WordSaveTest, NewWordsGoBesideAFieldValueThatAnUpdateWouldReplace) {
    // The value is a run without xml:space, so finding it in that form in the copy shows that it
    // was not touched.
    const std::string date = ComplexField(" DATE \\@ \"d MMMM yyyy\" ", Runs("3 January 2027"));
    const std::string reference = ComplexField(" REF plan \\h ", Runs("harbour plan"));
    // In the first case "cobalt fjord" replaces the date, but the field keeps "3 January 2027" and
    // the new words follow its end. The third case cuts off the run that ends the field, so the
    // paragraph has no place behind it, and "March" and "today" go in front. A hyperlink field
    // takes new words inside, whether its instruction is written in capitals or not. A page number
    // nested in one is still a computed value: 4 stays, and "five" goes behind the inner end but
    // before the outer one.
    ExpectPlacements({
        {"value replaced", Runs("Sent on ") + date + Runs(" to all."), "Sent on cobalt fjord to all.",
         "Sent on 3 January 2027 cobalt fjord to all.",
         {"separate", "<w:r><w:t>3 January 2027</w:t></w:r>", "end", ">cobalt fjord<", " to all."}},
        {"word inside the value", Runs("Sent on ") + date + Runs(" to all."), "Sent on 3 cold January 2027 to all.",
         "Sent on 3 January 2027 cold to all.", {">3 January 2027<", "end", ">cold<", "> to all.<"}},
        // The field ends in a later paragraph: nothing after it in this one.
        {"value up to the paragraph's end",
         Runs("Sent on ") + date.substr(0, date.rfind("<w:r><w:fldChar")), "Sent on 3 March 2027 today",
         "Sent on March today 3 January 2027", {">Sent on <", ">March<", "> today<", "separate", ">3 January 2027<"}},
        {"value kept, words around it", Runs("Sent on ") + date + Runs(" to all."),
         "Sent early on 3 January 2027, to all.", {},
         {"early", ">3 January 2027<", "end", ">,<"}},
        {"value glued to the next word", Runs("Item ") + ComplexField(" SEQ Item ", Runs("4")) + Runs("th of ten."),
         "Item 4th of twelve.", {}, {">4<", "end", ">th of <", "twelve"}},
        {"part of a cross-reference replaced", Runs("We keep to the ") + reference + Runs(" this year."),
         "We keep to the harbour scheme this year.", "We keep to the harbour plan scheme this year.",
         {">harbour plan<", "end", ">scheme<"}},
        {"hyperlink field", Runs("Read ") + ComplexField(" HYPERLINK \"https://example.com/\" ", Runs("the manual")) +
                                Runs(" first."),
         "Read the user guide first.", {}, {"separate", ">the <", ">user guide<", "end", "first"}},
        {"simple field value replaced", Runs("This is page ") + "<w:fldSimple w:instr=\" PAGE \">" + Runs("4") +
                                            "</w:fldSimple>" + Runs(" of the report."),
         "This is page four of the report.", "This is page 4 four of the report.",
         {"<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>4</w:t></w:r></w:fldSimple>", ">four<", " of the report."}},
        {"simple hyperlink field", Runs("Read ") + "<w:fldSimple w:instr=\" hyperlink \\l &quot;plan&quot; \">" +
                                       Runs("the plan") + "</w:fldSimple>" + Runs(" first."),
         "Read the whole plan first.", {}, {"<w:fldSimple", ">whole <", "</w:fldSimple>"}},
        {"page number inside a hyperlink field", Runs("See ") +
             ComplexField(" HYPERLINK \\l \"plan\" ", Runs("the plan on page ") + ComplexField(" PAGEREF plan ", Runs("4"))) +
             Runs(" today."),
         "See the plan on page five today.", "See the plan on page 4 five today.",
         {"HYPERLINK", "PAGEREF", "<w:r><w:t>4</w:t></w:r>", "end", ">five<", "end", " today."}},
    });
}

// Between a field's begin and its separator Word shows nothing: new words go to the
// nearest point outside, also when the instruction runs on into the next paragraph.
TEST(WordSaveTest, NewWordsNeverGoIntoAFieldInstruction) {
    // The instruction is cut in two: this part opens the field and stays open at the end of its
    // paragraph, and the rest closes it in the next one. The first field also begins inside a
    // hyperlink.
    const std::string begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">"
                              " PAGEREF plan</w:instrText></w:r>";
    const std::string rest = "<w:r><w:instrText xml:space=\"preserve\"> \\h </w:instrText></w:r>"
                             "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + Runs("4") +
                             "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    const std::string body = "<w:p>" + Runs("Read the ") + "<w:hyperlink r:id=\"rId5\">" + Runs("manual") + begin +
                             "</w:hyperlink></w:p>"
                             "<w:p>" + rest + Runs(" is the page to see.") + "</w:p>"
                             "<w:p>" + Runs("Then read the ") + begin + "</w:p>"
                             "<w:p>" + rest + "</w:p>";
    // The paragraphs read "Read the manual", "4 is the page to see." and "Then read the" before
    // the save. The fourth, which reads "4", has no entry, so the analysis still has to count four
    // paragraphs.
    const WordBodyProcessor::RewrittenTexts rewrites = {{1, "Read the manual before use today."},
                                                         {2, "Indeed 4 is the page to see."},
                                                         {3, "Then read the notes closely."}};
    const WordRewriteProtectionOptions options = NothingProtected();
    const Saved saved = Save(body, rewrites, true, options);
    const auto analysis = WordBodyProcessor::AnalyzeDocument(saved.target, options);
    ASSERT_EQ(analysis.Items.size(), 4);
    for (const auto& [index, text] : rewrites.asKeyValueRange())
        EXPECT_EQ(analysis.Items[index - 1].Text.toStdString(), text.toStdString());
    const auto paragraphs = ParagraphXml(saved.target);
    // The new words follow "manual" and stay inside the hyperlink, but come before the mark that
    // begins the field.
    EXPECT_NE(InOrder(paragraphs[0], {">manual<", "before use today", "begin", "</w:hyperlink>"}), std::string::npos)
        << paragraphs[0];
    // This paragraph starts in the middle of an instruction, so the first place for "Indeed " is
    // behind the separator, ahead of the value.
    EXPECT_NE(InOrder(paragraphs[1], {"separate", ">Indeed <", ">4<"}), std::string::npos) << paragraphs[1];
    EXPECT_NE(InOrder(paragraphs[2], {"notes closely", "begin"}), std::string::npos) << paragraphs[2];
}

TEST(WordSaveTest, ContainersNestedBeyondAnyRealDocumentLeaveTheParagraphAsItWas) {
    // Deeper than any real document, yet within the nesting the reader accepts.
    std::string open, close;
    for (int i = 0; i < 500; ++i) {
        open += "<x:wrap xmlns:x=\"urn:x\">";
        close += "</x:wrap>";
    }
    // The rewrite is well formed and the paragraph is not protected, yet the copy keeps the old
    // words. The save neither fails nor writes part of the new text.
    const std::string body = "<w:p>" + open + Runs("Deep down lies a sentence.") + close + "</w:p>";
    const Saved saved = Save(body, {{1, "Deep down lies a new sentence."}});
    EXPECT_EQ(WordBodyProcessor::AnalyzeDocument(saved.target).Items[0].Text, "Deep down lies a sentence.");
}

TEST(WordSaveTest, TextBoxSurvivesItsAnchorAndIsRewrittenOnItsOwn) {
    WordRewriteProtectionOptions options;
    options.ProtectImagesShapesAndTextBoxes = false;
    // The paragraph in the box lies inside the anchor's paragraph and is counted right after it: 1
    // is the anchor, 2 the box, 3 the paragraph that follows.
    const std::string body = "<w:p>" + Runs("The anchor paragraph text.") +
                             "<w:r><w:drawing><w:txbxContent><w:p>" + Runs("Inside the text box.") +
                             "</w:p></w:txbxContent></w:drawing></w:r></w:p><w:p>" + Runs("After the anchor.") +
                             "</w:p>";
    // Outer and inner paragraph change in the same save. Rebuilding the anchor has to carry the
    // drawing over with the box's new text, neither dropping it nor bringing back the old words.
    const Saved saved = Save(body, {{1, "The new anchor text."}, {2, "New box text."}, {3, "After it."}}, false,
                             options);
    const auto analysis = WordBodyProcessor::AnalyzeDocument(saved.target, options);
    ASSERT_EQ(analysis.Items.size(), 3);
    EXPECT_EQ(analysis.Items[0].Text, "The new anchor text.");
    EXPECT_EQ(analysis.Items[1].Text, "New box text.");
    EXPECT_EQ(analysis.Items[2].Text, "After it.");
    EXPECT_NE(InOrder(ParagraphXml(saved.target)[0], {"text.", "<w:drawing><w:txbxContent>"}),
              std::string::npos);
}

TEST(WordSaveTest, ParagraphNestedOutsideARunIsKeptWholeWithItsOuterOne) {
    // Malformed, but it occurs: the inner paragraph is an entry of its own, not text of the
    // outer one, so rewriting the outer one must neither drop nor repeat it.
    const std::string body = "<w:p>" + Runs("The outer paragraph text.") + "<w:p>" + Runs("The inner paragraph text.") +
                             "</w:p></w:p>";
    // Only the outer paragraph has an entry, so the inner one must keep its words and its place as
    // the second item.
    const Saved saved = Save(body, {{1, "The new outer text."}});
    const auto analysis = WordBodyProcessor::AnalyzeDocument(saved.target);
    ASSERT_EQ(analysis.Items.size(), 2);
    EXPECT_EQ(analysis.Items[0].Text, "The new outer text.");
    EXPECT_EQ(analysis.Items[1].Text, "The inner paragraph text.");
}

TEST(WordSaveTest, EntriesThatDoNotApplyLeaveAByteCopy) {
    const std::string body = Heading + "<w:p>" + Runs("A perfectly plain sentence.") + "</w:p>";
    // The heading is protected and there is no seventh paragraph. The map is not empty, though, so
    // the save does not reject it and has to write a copy.
    const Saved saved = Save(body, {{1, "A heading rewritten anyway."}, {7, "Beyond the last paragraph."}});
    // The whole file is compared, not just its parts, so packing the same content anew would not
    // do.
    EXPECT_EQ(docx::ReadFile(saved.target), docx::ReadFile(saved.source));
}

TEST(WordSaveTest, WorksWithAnyPrefixAndMainPartLocation) {
    docx::Options fixture;
    // The main part has another name and folder, so it cannot be found by the usual path.
    fixture.mainPart = "content/main.xml";
    const std::string body = "<q:p><q:pPr><q:jc q:val=\"both\"/></q:pPr><q:r><q:rPr><q:i/></q:rPr><q:t>Prefixes "
                             "are only names.</q:t></q:r></q:p>";
    const Saved saved = Save(body, {{1, "Prefixes are merely names."}}, true, {}, fixture, "q");
    const std::string paragraph = ParagraphXml(saved.target)[0];
    // The elements and attributes that the save adds carry the document's own prefix q; a fixed w
    // would not be declared here. "merely" replaces "only", and the kept text on both sides takes
    // its spaces along.
    EXPECT_EQ(paragraph, "<q:p><q:pPr><q:jc q:val=\"both\"/></q:pPr><q:r><q:rPr><q:i/></q:rPr><q:t xml:space=\"preserve\">"
                         "Prefixes are </q:t></q:r><q:r><q:rPr><q:i/><q:color q:val=\"00B050\"/></q:rPr>"
                         "<q:t xml:space=\"preserve\">merely</q:t></q:r><q:r><q:rPr><q:i/></q:rPr>"
                         "<q:t xml:space=\"preserve\"> names.</q:t></q:r></q:p>");
}

TEST(WordSaveTest, TextThatXmlCannotHoldIsDropped) {
    const std::string body = "<w:p>" + Runs("A sentence for the model.") + "</w:p>";
    // Two control characters and half of a surrogate pair, none of which XML 1.0 allows. Only they
    // are dropped, so the spaces around them remain and the text reads as before.
    const Saved saved = Save(body, {{1, QString("A sentence\x01 for\x0b the model.") + QChar(0xD800)}});
    EXPECT_EQ(WordBodyProcessor::AnalyzeDocument(saved.target).Items[0].Text, "A sentence for the model.");
}

TEST(WordSaveTest, HugeParagraphIsRewritten) {
    std::string text;
    // The words repeat after 500, so each occurs 80 times and a word comparison meets many
    // possible matches. The rewrite adds two words at the very end.
    for (int i = 0; i < 40000; ++i)
        text += "word" + std::to_string(i % 500) + " ";
    const Saved saved = Save("<w:p>" + Runs(text) + "</w:p>", {{1, QString::fromStdString(text) + "the end."}});
    const auto analysis = WordBodyProcessor::AnalyzeDocument(saved.target);
    EXPECT_EQ(analysis.Items[0].Text, QString::fromStdString(text) + "the end.");
}

// The calls have more than one thing wrong where they can, which fixes the order of the checks: a
// blank path, then a missing file, then an empty map.
TEST(WordSaveTest, ArgumentFailuresComeFirstAndWriteNothing) {
    const QString source = docx::WriteDocument(docx::Document("<w:p>" + Runs("A plain sentence here.") + "</w:p>"));
    const QString folder = QFileInfo(source).absolutePath();
    const QString target = folder + "/target.docx";
    const WordBodyProcessor::RewrittenTexts texts = {{1, "A new sentence here."}};

    try {
        // The map is empty as well, but the path is reported first. If nothing is thrown,
        // ADD_FAILURE marks the test; an error of another type leaves the try block and fails it
        // too.
        WordBodyProcessor::SaveRewrittenDocument("  ", target, {}, true);
        ADD_FAILURE();
    } catch (const Service::ArgumentError& error) {
        EXPECT_STREQ(error.what(), "Original Word file path is empty");
        EXPECT_EQ(error.ParamName(), "sourcePath");
    }
    try {
        WordBodyProcessor::SaveRewrittenDocument(folder + "/missing.docx", target, {}, true);
        ADD_FAILURE();
    } catch (const Service::FileNotFoundError& error) {
        EXPECT_STREQ(error.what(), "Original Word file does not exist");
        EXPECT_EQ(error.FileName(), folder + "/missing.docx");
    }
    // With an existing source the empty map is now the first thing wrong.
    EXPECT_EQ(MessageOf<Service::InvalidOperationError>(
                  [&] { WordBodyProcessor::SaveRewrittenDocument(source, target, {}, true); }),
              "No rewritten results to save");
    EXPECT_EQ(MessageOf<Service::InvalidOperationError>(
                  [&] { WordBodyProcessor::SaveRewrittenDocument(source, source, texts, true); }),
              "The rewritten copy cannot be saved over the original Word file");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(WordSaveTest, FailuresLeaveAnExistingTargetAsItWas) {
    const QString folder = tq::test::MakeTempDir("fail");
    const QString target = folder + "/target.docx";
    docx::WriteFile(target, "previous copy");
    // A document element without a body: the package opens, but there is nothing to rewrite.
    docx::Write(folder + "/nobody.docx", docx::Minimal(std::string("<w:document xmlns:w=\"") + docx::W + "\"/>"));
    docx::Write(folder + "/doctype.docx", docx::Minimal("<!DOCTYPE w:document><w:document/>"));
    docx::WriteFile(folder + "/text.docx", "not a zip");
    const WordBodyProcessor::RewrittenTexts texts = {{1, "Anything at all."}};

    EXPECT_EQ(MessageOf<Service::InvalidOperationError>(
                  [&] { WordBodyProcessor::SaveRewrittenDocument(folder + "/nobody.docx", target, texts, true); }),
              "Word content is empty");
    // The message gives the name of the file without its folder.
    EXPECT_EQ(MessageOf<Package::PackageError>(
                  [&] { WordBodyProcessor::SaveRewrittenDocument(folder + "/text.docx", target, texts, true); }),
              "The file \"text.docx\" is not a Word document (it is not a ZIP package).");
    EXPECT_THROW(WordBodyProcessor::SaveRewrittenDocument(folder + "/doctype.docx", target, texts, true),
                 Package::PackageError);

    const QString source = docx::WriteDocument(docx::Document("<w:p>" + Runs("A plain sentence here.") + "</w:p>"));
    // Cancelled before the call, so the save meets the request the first time it looks at the
    // token.
    Tasks::CancellationTokenSource cancelled;
    cancelled.Cancel();
    EXPECT_THROW(WordBodyProcessor::SaveRewrittenDocument(source, target, texts, true, {}, cancelled.Token()),
                 Tasks::OperationCanceledException);
    // Checked after the four failed saves, which all had this file as their target.
    EXPECT_EQ(docx::ReadFile(target), "previous copy");
    // The four are the target and the three broken documents written above; the good source lies
    // in a folder of its own. A temporary file left beside the target would make five.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4) << "no temporary file is left behind";

    // A successful save replaces it.
    QCoro::waitFor(WordBodyProcessor::SaveRewrittenDocumentAsync(source, target, texts, true));
    // The same target now holds the new copy, so a file that already exists is no obstacle to a
    // save that succeeds.
    EXPECT_EQ(WordBodyProcessor::AnalyzeDocument(target).Items[0].Text, "Anything at all.");
}
