// Mutates small Word documents (the fixtures of these tests and a few built here) and runs
// each through analysis, extraction and save, then reads the copy back. A crash, a
// sanitizer report or a broken promise ends the run with the number of the case, which
// --case replays on its own.
//
//   WordEngineFuzzer [--seconds S] [--seed N] [--case N]
//
// Without --seconds it runs for TQ_FUZZ_SECONDS seconds (5 when that is not set).
// The promises: a file the analysis reads cleanly is extracted and saved without failure;
// the extraction is the analysis's rewritable paragraphs; the copy reads cleanly with the
// same paragraph list; a paragraph that was not rewritten, or was "rewritten" to its own
// text, reads as before (but for line feeds inside a text element, which the save writes
// as breaks); with every protection on, a rewritten paragraph reads as its rewrite.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <pugixml.hpp>
#include <unistd.h>

#include "Service/WordBodyProcessor.h"
#include "support/DocxFixture.h"
#include "support/ProtectionOptions.h"

using namespace TessalineQuillmere;
using Models::WordDocumentAnalysis;
using Models::WordRewriteProtectionOptions;
using Service::WordBodyProcessor;
namespace docx = tq::test::docx;

namespace {

using Random = std::mt19937_64;

// Both branches carry the same sentence, once as a drawing and once as the fallback, so a reader
// that took both would list the box twice. The string declares the prefixes it uses except w, so
// it can go in wherever the surrounding document binds that one.
const char* const Box =
    "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
    "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><wp:docPr id=\"1\" "
    "name=\"Box\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData>"
    "<wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:txbx>"
    "<w:txbxContent><w:p><w:r><w:t>Boxes leave on Friday.</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp>"
    "</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent><w:p><w:r><w:t>Boxes leave on Friday."
    "</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";

// Between them, every kind of content that the engine treats on its own.
const std::vector<std::string> SeedBodies = {
    "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>A heading that stays</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">The cat </w:t></w:r><w:r>"
    "<w:rPr><w:b/></w:rPr><w:t>sat on the mat today.</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr>",
    "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r><w:t xml:space=\"preserve\">Read </w:t></w:r>"
    "<w:hyperlink r:id=\"rId5\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>the manual</w:t></w:r>"
    "</w:hyperlink><w:r><w:t xml:space=\"preserve\"> before use.</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>",
    "<w:p><w:r><w:t xml:space=\"preserve\">This is page </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
    "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
    "</w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\"> of "
    "the report.</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r><w:r><w:fldChar "
    "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> REF intro </w:instrText></w:r></w:p><w:p><w:r><w:fldChar "
    "w:fldCharType=\"separate\"/></w:r><w:r><w:t>the introduction</w:t></w:r><w:r><w:fldChar "
    "w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\"> for the details.</w:t></w:r></w:p>",
    "<w:p><w:fldSimple w:instr=\" DATE \"><w:r><w:t>3 January 2027</w:t></w:r></w:fldSimple><w:smartTag w:uri=\"u\" "
    "w:element=\"place\"><w:r><w:t xml:space=\"preserve\"> in Paris</w:t></w:r></w:smartTag><w:customXml "
    "w:element=\"x\"><w:r><w:t xml:space=\"preserve\"> was cold and grey.</w:t></w:r></w:customXml></w:p>",
    "<w:sdt><w:sdtPr><w:alias w:val=\"Client\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>Inside a block content "
    "control.</w:t></w:r></w:p></w:sdtContent></w:sdt><w:p><w:r><w:t xml:space=\"preserve\">Dear </w:t></w:r><w:sdt>"
    "<w:sdtPr/><w:sdtContent><w:r><w:t>customer name</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t>, thank you "
    "kindly.</w:t></w:r></w:p>",
    "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/><w:p><w:r><w:t>North region figures</w:t></w:r></w:p></w:tc><w:tc><w:p>"
    "<w:r><w:t>South region figures</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
    "<w:p><w:r><w:t xml:space=\"preserve\">The </w:t></w:r><w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>rather "
    "old </w:delText></w:r></w:del><w:ins w:id=\"2\" w:author=\"A\"><w:r><w:t xml:space=\"preserve\">new </w:t></w:r>"
    "</w:ins><w:r><w:t>plan works well.</w:t></w:r></w:p>",
    std::string("<w:p><w:r><w:t xml:space=\"preserve\">The list is attached. </w:t></w:r>") + Box +
        "<w:r><w:t>Then it ships.</w:t></w:r></w:p>",
    "<w:p><w:r><w:t>Measured twice.</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>"
    "<w:footnoteReference w:id=\"2\"/></w:r><w:commentRangeStart w:id=\"0\"/><w:r><w:t xml:space=\"preserve\"> Then "
    "stored.</w:t></w:r><w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p><w:p><w:r>"
    "<w:t>Line one</w:t><w:br/><w:t>line two</w:t><w:tab/><w:t>tabbed text here.</w:t></w:r></w:p><w:p><w:r><w:t "
    "xml:space=\"preserve\">Area is </w:t></w:r><m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/"
    "2006/math\"><m:r><m:t>x</m:t></m:r></m:oMath><w:r><w:t xml:space=\"preserve\"> square units.</w:t></w:r></w:p>",
    "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden words</w:t></w:r><w:r><w:t>\xEF\xBB\xBF\xEF\xBB\xBFVisible "
    "words follow.</w:t></w:r></w:p><w:p><w:r><w:t>Outer words first.</w:t></w:r><w:p><w:r><w:t>A paragraph in a "
    "paragraph.</w:t></w:r></w:p></w:p>",
};

// What the mutations put in: content of every kind, broken fields, stray properties.
const std::vector<std::string> Pieces = {
    "<w:p><w:r><w:t>A new paragraph of words.</w:t></w:r></w:p>",
    "<w:r><w:t xml:space=\"preserve\"> more words </w:t></w:r>",
    "<w:r><w:rPr><w:i/><w:color w:val=\"FF0000\"/></w:rPr><w:t>styled</w:t></w:r>",
    "<w:t>loose text</w:t>",
    "<w:rPr><w:b/></w:rPr>",
    "<w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr>",
    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>",
    "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>",
    "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
    "<w:fldChar w:fldCharType=\"begin\"/>",
    "<w:r><w:instrText> REF _Toc1 </w:instrText></w:r>",
    "<w:hyperlink w:anchor=\"x\"><w:r><w:t>link text</w:t></w:r></w:hyperlink>",
    "<w:sdt><w:sdtContent><w:r><w:t>control text</w:t></w:r></w:sdtContent></w:sdt>",
    "<w:txbxContent><w:p><w:r><w:t>Boxed words here.</w:t></w:r></w:p></w:txbxContent>",
    "<w:br/>",
    "<w:tab/>",
    "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>",
    "<w:ins><w:r><w:t>added</w:t></w:r></w:ins>",
    "<w:drawing/>",
    "<w:bookmarkStart w:id=\"9\" w:name=\"n\"/>",
    "<w:r><w:t>\xEF\xBB\xBF\xEF\xBB\xBFmarks</w:t></w:r>",
    "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>",
    "<w:smartTag><w:r><w:t>tagged</w:t></w:r></w:smartTag>",
    "<x:foreign xmlns:x=\"urn:x\"><w:r><w:t>foreign wrapped</w:t></w:r></x:foreign>",
    "<w:r xmlns:w=\"urn:not-word\"><w:t>another namespace</w:t></w:r>",
    "<!-- a comment -->",
    "<?pi data?>",
    "plain character data",
    Box,
};

// Case 5 of MutateOnce gives an element one of these names and leaves its attributes and children.
// The x prefix means something only where it is declared; case 6 can bind it to Word's namespace.
const std::vector<std::string> Names = {
    "w:p",       "w:r",      "w:t",         "w:rPr",      "w:pPr",   "w:hyperlink", "w:sdtContent", "w:txbxContent",
    "w:del",     "w:ins",    "w:fldSimple", "w:smartTag", "w:instrText", "w:delText", "w:drawing",  "w:tc",
    "w:sdt",     "w:moveFrom", "w:customXml", "w:fldChar", "w:body",  "x:p",
};

// Each entry consists of whole UTF-8 characters, so inserting one at a character boundary keeps
// valid text valid. New entries have to keep to that.
const std::vector<std::string> TextPieces = {
    "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF", " ", "\r\n", "\n", "word ", "\xF0\x9F\x98\x80", "\t", "\xE3\x80\x80",
    "\xC3\xA9t\xC3\xA9", "  ",
};

// Takes one draw. The list must not be empty, as a remainder by zero is undefined, and the result
// refers into the list.
template <typename T>
const T& Pick(const std::vector<T>& items, Random& random) {
    return items[random() % items.size()];
}

// The index fits the order the entries have here. RunCase shuffles a copy of them, after which it
// no longer points to the main part.
struct Seed {
    docx::Entries entries;
    size_t document = 0;  // the entry of the main part
};

// RunCase picks a seed by its position, so the order of this list is part of what a case number
// means. Adding or renaming a fixture can make an old number run another document.
std::vector<Seed> Seeds(const QString& fixtures) {
    std::vector<Seed> seeds;
    // The index 2 is the place where Minimal puts the main part; a change of that order has to be
    // followed here.
    for (const std::string& body : SeedBodies)
        seeds.push_back({docx::Minimal(docx::Document(body)), 2});
    // The elements have no prefix, so they can be known only by their namespace. Mutate reaches
    // them because it accepts a plain "body" beside "w:body".
    seeds.push_back({docx::Minimal(docx::Document("<p><r><t>Default namespace text of a paragraph.</t></r></p>", "")), 2});
    // Sorted by name, so positions do not depend on the file system. If the folder is absent the
    // list is empty and the run uses the seeds built above.
    for (const QString& name : QDir(fixtures).entryList({"*.docx"}, QDir::Files, QDir::Name)) {
        Seed seed{docx::Read(fixtures + "/" + name), 0};
        while (seed.document < seed.entries.size() && seed.entries[seed.document].name != "word/document.xml")
            ++seed.document;
        // An index equal to the number of entries means that no entry had the name; such a fixture
        // is left out.
        if (seed.document < seed.entries.size())
            seeds.push_back(std::move(seed));
    }
    return seeds;
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Every node below the body, elements and character data, in document order.
std::vector<pugi::xml_node> NodesBelow(pugi::xml_node body) {
    // Follows links instead of recursing, so deep nesting costs no stack. A body holding p(r(t))
    // and then another p gives p, r, t, p.
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node node = body.first_child(); node;) {
        nodes.push_back(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // A leaf without a next sibling climbs to the nearest ancestor that has one. Without the
        // test against the body the walk would go on into the body's own siblings.
        while (node != body && !node.next_sibling())
            node = node.parent();
        node = node == body ? pugi::xml_node() : node.next_sibling();
    }
    return nodes;
}

// At a character boundary of the UTF-8 text.
size_t CharacterBoundary(const std::string& text, Random& random) {
    // The range includes the end of the text, so a piece can also be appended. Bytes of the form
    // 10xxxxxx continue a character: in a two-byte "é", position 1 is such a byte and moves on to
    // 2.
    size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// Collects the nodes afresh on each call, because a change can free nodes and leave older handles
// dangling. The body can be a target but is not among the nodes, so it is not itself removed,
// renamed or moved.
void MutateOnce(pugi::xml_node body, Random& random) {
    const std::vector<pugi::xml_node> nodes = NodesBelow(body);
    if (nodes.empty())
        return;
    // With the body in the list, content can go straight below it, and Pick has something to
    // return when the body holds nothing but character data.
    std::vector<pugi::xml_node> elements = {body};
    for (pugi::xml_node node : nodes) {
        if (node.type() == pugi::node_element)
            elements.push_back(node);
    }
    pugi::xml_node node = Pick(nodes, random);
    pugi::xml_node target = Pick(elements, random);
    // Copying a subtree near the top can almost double the tree, and a case makes up to six
    // changes. Past 3000 nodes copies are skipped to keep the growth in check.
    const bool large = nodes.size() > 3000;
    switch (random() % 9) {
    case 0:  // moved elsewhere (refused by the parser's tree when into itself)
        // pugixml also leaves the tree alone when the node is already the target's first child. In
        // the second branch a target without children is passed over.
        if (random() % 2)
            target.append_move(node);
        else if (target.first_child())
            target.insert_move_before(node, target.first_child());
        break;
    case 1:
        if (!large)
            target.append_copy(node);
        break;
    case 2:
        node.parent().remove_child(node);
        break;
    case 3: {
        pugi::xml_document piece;
        const std::string& xml = Pick(Pieces, random);
        // parse_fragment accepts bare character data without a root element, and comments and
        // processing instructions would be dropped without their flags. Namespaces are not
        // checked, so a piece with an undeclared w still loads.
        if (!piece.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_fragment | pugi::parse_pi |
                                                             pugi::parse_comments))
            break;
        // Read once before the loop, so the nodes of a piece keep their order in front of the same
        // child. A null handle means the end of the target.
        const pugi::xml_node before = random() % 2 ? target.first_child() : pugi::xml_node();
        for (pugi::xml_node child = piece.first_child(); child; child = child.next_sibling())
            before ? void(target.insert_copy_before(child, before)) : void(target.append_copy(child));
        break;
    }
    case 4: {  // text changed, mostly at its start
        // Changes the node itself if it is text, else its first child if that is text. Otherwise a
        // new text node goes in behind the children, so loose words can land directly in a
        // paragraph. A comment takes no child: the handle is then null, and setting it does
        // nothing.
        pugi::xml_node data = node.type() == pugi::node_pcdata ? node : node.first_child();
        if (data.type() != pugi::node_pcdata)
            data = node.append_child(pugi::node_pcdata);
        std::string text = data.value();
        text.insert(random() % 2 ? 0 : CharacterBoundary(text, random), Pick(TextPieces, random));
        data.set_value(text.c_str());
        break;
    }
    case 5:
        if (node.type() == pugi::node_element)
            node.set_name(Pick(Names, random).c_str());
        break;
    case 6:  // a declaration below the root: prefixes no longer mean one namespace everywhere
        if (node.type() == pugi::node_element) {
            // The attribute is added without looking for one of the same name, so an element can
            // end up with two, which is not well-formed. RunCase accepts a refusal with a message.
            // The draw below has to match the number of rows.
            const char* const declarations[][2] = {{"xmlns:w", docx::W}, {"xmlns:w", "urn:other"}, {"xmlns", docx::W},
                                                   {"xmlns:x", docx::W}};
            const auto& declaration = declarations[random() % 4];
            node.append_attribute(declaration[0]).set_value(declaration[1]);
        }
        break;
    case 7:
        if (node.type() == pugi::node_element) {
            const char* const types[] = {"begin", "separate", "end", "other"};
            node.append_attribute("w:fldCharType").set_value(types[random() % 4]);
        }
        break;
    case 8:  // siblings swapped
        if (node.next_sibling())
            node.parent().insert_move_after(node, node.next_sibling());
        break;
    }
}

// Returns its input unchanged when it does not parse or has no body under either name; the case
// then runs on the plain seed.
std::string Mutate(const std::string& xml, Random& random) {
    pugi::xml_document document;
    // parse_ws_pcdata keeps text that is only whitespace; without it a run holding a single space
    // would lose that space here.
    const unsigned flags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata | pugi::parse_pi |
                           pugi::parse_comments;
    if (!document.load_buffer(xml.data(), xml.size(), flags))
        return xml;
    pugi::xml_node body = document.document_element().first_child();
    while (body && std::strcmp(body.name(), "w:body") != 0 && std::strcmp(body.name(), "body") != 0)
        body = body.next_sibling();
    if (!body)
        return xml;
    for (int mutations = 1 + static_cast<int>(random() % 6); mutations > 0; --mutations)
        MutateOnce(body, random);
    StringWriter writer;
    // format_raw adds no indentation, which would come back as extra text. Without the second flag
    // pugixml would write a declaration of its own where the tree has none; a parsed one is a node
    // and is still written.
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return writer.text;  // with the declaration the part had
}

WordRewriteProtectionOptions RandomOptions(Random& random) {
    WordRewriteProtectionOptions options;
    const int mode = static_cast<int>(random() % 3);  // all on, all off, each at random
    for (bool* option : tq::test::ProtectionFlags(options))
        *option = mode == 0 || (mode == 2 && random() % 2);
    return options;
}

// A rewrite of the text the way a model makes one: words added, dropped or changed, lines
// split, or nothing changed at all (empty when nothing changed).
QString Rewrite(const QString& text, Random& random) {
    QStringList words = text.split(' ');
    const qsizetype at = random() % words.size();
    switch (random() % 7) {
    case 0:
        // Null and not merely empty: RunCase recognises "nothing changed" by isNull.
        return {};
    case 1:
        words.insert(at, "cobalt");
        break;
    case 2:
        words.removeAt(at);
        break;
    case 3:
        words[at] = "fjord";
        break;
    case 4:
        // The break characters are part of one inserted word. They become break elements, which
        // read as no text, so "line\nbreak" comes back as "linebreak".
        words.insert(at, random() % 2 ? "line\nbreak" : "two\r\nlines");
        break;
    case 5:
        return QStringLiteral("An entirely different sentence from the model.");
    case 6:
        // RunCase takes only line break characters out of the text it expects, so with every
        // protection on this leading character has to survive the save.
        return QString(QChar(0xFEFF)) + text;
    }
    return words.join(' ');
}

// Both document texts go in with a single call, so a "%1" inside a paragraph stays text and is not
// taken as the placeholder for the next argument.
QString Describe(const char* what, int index, const QString& expected, const QString& actual) {
    return QString("%1 (paragraph %2)\n  expected: %3\n  actual:   %4")
        .arg(QString::fromUtf8(what))
        .arg(index)
        .arg(expected, actual);
}

// An empty string when the case kept every promise; otherwise what it broke.
QString RunCase(std::uint64_t seed, const std::vector<Seed>& seeds, const QString& folder, int& saves) {
    // One generator supplies the draws of the whole case, from the choice of the seed to the
    // highlight flag. A draw added or removed in between shifts those after it, and recorded case
    // numbers then stand for other cases.
    Random random(seed);
    const Seed& base = Pick(seeds, random);
    // A copy, since the cases share the seeds. The main part is changed before the shuffle because
    // base.document fits only the seed's own order.
    docx::Entries entries = base.entries;
    entries[base.document].content = Mutate(entries[base.document].content, random);
    // Producers write the package's entries in orders of their own; the main part may come
    // anywhere, before or after the parts it names.
    std::shuffle(entries.begin(), entries.end(), random);
    // main copies this file when the case breaks a promise, so nothing later in the case may write
    // to it.
    const QString source = docx::Write(folder + "/source.docx", entries);
    const WordRewriteProtectionOptions options = RandomOptions(random);

    // The two analyses stand outside the try blocks. An exception from one of them is not caught,
    // ends in abort, and is reported by ReportCase with the number of the case.
    const WordDocumentAnalysis analysis = WordBodyProcessor::AnalyzeDocument(source, options);
    if (!analysis.ErrorMessage.isEmpty())
        return {};  // refused with its reason: sound
    QList<Models::WordRewriteParagraph> paragraphs;
    try {
        paragraphs = WordBodyProcessor::GetRewriteParagraphs(source, options);
    } catch (const std::exception& failure) {
        return QString("the extraction failed after a clean analysis: %1").arg(failure.what());
    }
    if (paragraphs.size() != analysis.RewriteParagraphCount)
        return QString("the extraction has %1 paragraphs, the analysis %2 to rewrite")
            .arg(paragraphs.size())
            .arg(analysis.RewriteParagraphCount);
    WordBodyProcessor::RewrittenTexts rewritten;
    QHash<int, bool> unchanged;
    for (const auto& paragraph : paragraphs) {
        const auto& item = analysis.Items[paragraph.Index - 1];
        if (!item.CanRewrite || item.Text != paragraph.Text)
            return Describe("the extraction differs from the analysis", paragraph.Index, item.Text, paragraph.Text);
        if (random() % 5 == 0)
            continue;
        QString text = Rewrite(paragraph.Text, random);
        // Has a key for each paragraph given a new text here, true when that is its own text. The
        // stray entry below gets no key, so its paragraph is expected to stay as it was.
        unchanged[paragraph.Index] = text.isNull();
        rewritten.insert(paragraph.Index, text.isNull() ? paragraph.Text : text);
    }
    // A position beyond the list, or of a protected paragraph: the save leaves it alone.
    const int stray = static_cast<int>(random() % (analysis.TotalParagraphCount + 2));
    // The draw covers 0 to the count plus one: with 3 paragraphs, 0 to 4, where 0 and 4 name no
    // paragraph. The range tests come first so that Items is indexed only from 1 to 3.
    if (random() % 4 == 0 && (stray < 1 || stray > analysis.TotalParagraphCount || !analysis.Items[stray - 1].CanRewrite))
        rewritten.insert(stray, "A stray entry.");
    // The save rejects an empty map with an error, which would be reported as a broken promise.
    if (rewritten.isEmpty())
        return {};

    const QString target = folder + "/copy.docx";
    // Without this, a copy left by an earlier case could be read as this one's.
    QFile::remove(target);
    try {
        WordBodyProcessor::SaveRewrittenDocument(source, target, rewritten, random() % 2, options);
    } catch (const std::exception& failure) {
        return QString("the save failed after a clean analysis: %1").arg(failure.what());
    }
    ++saves;
    // Default options have every protection on, so this also holds for a random mix that happens
    // to be complete.
    const bool everythingProtected = options == WordRewriteProtectionOptions();
    const WordDocumentAnalysis copy = WordBodyProcessor::AnalyzeDocument(target, options);
    if (!copy.ErrorMessage.isEmpty())
        return "the copy does not read: " + copy.ErrorMessage;
    if (copy.TotalParagraphCount != analysis.TotalParagraphCount)
        return QString("the copy has %1 paragraphs, the source %2")
            .arg(copy.TotalParagraphCount)
            .arg(analysis.TotalParagraphCount);
    for (const auto& item : analysis.Items) {
        // A line feed in a text element comes back as a break, which is no text.
        const bool ownLineBreaks = item.Text.contains('\n') || item.Text.contains('\r');
        // A paragraph outside the map, or saved with its own text and free of line breaks, must
        // read as before. Others go to the check of the rewrite below. That includes "a\nb" saved
        // as itself, which reads "ab" afterwards.
        const bool kept = !unchanged.contains(item.Index) || (unchanged[item.Index] && !ownLineBreaks);
        const QString& now = copy.Items[item.Index - 1].Text;
        if (kept && now != item.Text)
            return Describe(unchanged.contains(item.Index) ? "a paragraph saved with its own text changed"
                                                           : "a paragraph that was not rewritten changed",
                            item.Index, item.Text, now);
        // With every protection on, a paragraph that may be rewritten holds no container
        // that could keep old words: it reads back as its rewrite, line breaks aside.
        if (everythingProtected && !kept && rewritten.contains(item.Index)) {
            const QString expected = QString(rewritten[item.Index]).remove('\r').remove('\n');
            if (now != expected)
                return Describe("a rewritten paragraph does not read as its rewrite", item.Index, expected, now);
        }
    }
    return {};
}

// Written from a signal handler: the case that was running when the process died.
char currentCase[64] = "no case yet\n";

// Keeps to calls that POSIX permits in a signal handler; main formats the text beforehand. Raising
// the signal again with its default action lets the parent process see the signal itself. The work
// folder is not removed on this path, so the source.docx of the case remains in it.
void ReportCase(int signal) {
    const ssize_t ignored = write(STDERR_FILENO, currentCase, std::strlen(currentCase));
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    double seconds = qEnvironmentVariableIsSet("TQ_FUZZ_SECONDS") ? qEnvironmentVariable("TQ_FUZZ_SECONDS").toDouble() : 5;
    std::uint64_t seed = 1;
    long long only = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--case") == 0)
            only = std::atoll(argv[i + 1]);
    }
    const QString fixtures = qEnvironmentVariable("TQ_SOURCE_DIR") + "/tests/Word/fixtures";
    const std::vector<Seed> seeds = Seeds(fixtures);
    // In memory where the system offers it: a case writes, renames, syncs and removes a few
    // files and folders, which on a busy disk costs more than the case itself.
    const QString memory = QStringLiteral("/dev/shm");
    const QString folder = (QFileInfo(memory).isWritable() ? memory : QDir::currentPath()) +
                           QString("/word-engine-fuzzer-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    qputenv("TMPDIR", QFile::encodeName(folder));  // where the save prepares its copy
    std::signal(SIGABRT, ReportCase);
    std::signal(SIGSEGV, ReportCase);
    std::printf("%zu seeds, base seed %llu, work folder %s\n", seeds.size(), static_cast<unsigned long long>(seed),
                qPrintable(folder));

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    long long cases = 0;
    int saves = 0;
    // With --case the loop runs once and ignores the clock. Otherwise the time is checked between
    // cases, so a case under way is finished.
    for (long long n = only >= 0 ? only : 0; only >= 0 ? n == only : elapsed() < seconds; ++n) {
        // Set before the case starts, since the handler can only print it. With 19 digits for the
        // case and 20 for the seed the text has 61 characters, which fit the 64 bytes.
        std::snprintf(currentCase, sizeof currentCase, "died in case %lld (seed %llu)\n", n,
                      static_cast<unsigned long long>(seed));
        // Seed 1 and case 7 give 1000010. Neighbouring base seeds share no case until the numbers
        // reach 1000003, where seed 1 meets case 0 of seed 2. A replay therefore needs the same
        // --seed beside --case.
        const QString broken = RunCase(seed * 1000003u + static_cast<std::uint64_t>(n), seeds, folder, saves);
        ++cases;
        if (!broken.isEmpty()) {
            // Kept outside the work folder, which is removed below. QFile::copy does not
            // overwrite, so an older file of that name has to go first.
            const QString kept = QDir::currentPath() + QString("/word-engine-fuzzer-case-%1.docx").arg(n);
            QFile::remove(kept);
            QFile::copy(folder + "/source.docx", kept);
            std::fprintf(stderr, "case %lld broke a promise: %s\n  the document: %s\n", n, qPrintable(broken),
                         qPrintable(kept));
            QDir(folder).removeRecursively();
            return 1;
        }
    }
    const double took = elapsed();
    std::printf("%lld cases (%d saved) in %.1f s: %.0f cases a minute\n", cases, saves, took,
                took > 0 ? cases * 60 / took : 0.0);
    QDir(folder).removeRecursively();
    return 0;
}
