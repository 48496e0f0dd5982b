/*
 * Exercises the two layers beneath Word file handling: XmlDocument, which turns a part's bytes
 * into a tree of Element handles and back, and WordprocessingDocument, which finds the main part
 * of a ZIP package and saves edits to it. The XML tests feed in literal strings and compare the
 * tree or the serialized bytes. The package tests write a file with the docx fixture and open it;
 * for saving they change a text, mark the part changed, call Save and read the result entry by
 * entry. Bad input is expected to raise PackageError.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QStringEncoder>

#include "support/DocxFixture.h"
#include "Package/Namespaces.h"
#include "Package/PackageError.h"
#include "Package/WordprocessingDocument.h"
#include "Package/XmlDocument.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere::Package;
namespace docx = tq::test::docx;

namespace {

std::vector<std::string> LocalNamesBelow(Element element) {
    std::vector<std::string> names;
    for (Element e : element.Descendants())
        names.emplace_back(e.LocalName());
    return names;
}

// Gives the file as stored, ZIP structure included, so a comparison notices a repacked archive
// even when its entries have the same content.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

}  // namespace

TEST(XmlDocumentTest, WritesBackExactlyWhatItRead) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:document xmlns:w=\"urn:w\"><!-- note --><w:body>\n  <w:p><w:r><w:t xml:space=\"preserve\"> </w:t>"
        "<w:t>a &amp; b &lt; c</w:t></w:r></w:p><?pi data?><w:p/></w:body></w:document>";
    XmlDocument document("part.xml", xml);
    EXPECT_EQ(document.Serialize(), xml);
}

// Text that nobody edited reads back the same after a save: a carriage return given as a
// reference stays one (a raw one would become a line feed), and a part stored in UTF-16
// comes back in UTF-16 with its byte-order mark.
TEST(XmlDocumentTest, WritingBackKeepsEveryCharacterAndTheEncoding) {
    // WriteBom puts the byte-order mark first, which tells a reader the byte order. toStdString
    // copies by length, so the zero bytes that UTF-16 has for ASCII characters do not cut the
    // string short.
    const auto utf16 = [](QStringConverter::Encoding encoding, const QString& xml) {
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder(xml)).toStdString();
    };
    const QString wide = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><d><t>h\u00e9llo &#xD; "
                                           "\U0001F600</t></d>");
    // The UTF-16 rows cannot ask for equal bytes: their carriage return goes in as a hexadecimal
    // reference and comes out as a decimal one, the form spelled out in the last check. The row
    // with the UTF-8 mark has a second U+FEFF that starts its text; that one is a character and
    // must stay.
    const struct {
        const char* name;
        std::string bytes;
        bool sameBytes;
    } cases[] = {
        {"carriage returns", "<d><t>a&#xD;b&#13;\r\nc</t><t a=\"x&#xD;y\">z</t><?pi x\r\ny?><!--c\r\n--></d>", false},
        {"byte-order mark", "\xEF\xBB\xBF<d><t>\xEF\xBB\xBFstarts with one</t></d>", true},
        {"UTF-16LE", utf16(QStringConverter::Utf16LE, wide), false},
        {"UTF-16BE", utf16(QStringConverter::Utf16BE, wide), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument read("part.xml", c.bytes);
        const std::string written = read.Serialize();
        XmlDocument reread("part.xml", written);
        EXPECT_EQ(reread.Root().InnerText(), read.Root().InnerText());
        EXPECT_EQ(reread.Root().FirstChild().NextSibling().Attribute({}, "a"),
                  read.Root().FirstChild().NextSibling().Attribute({}, "a"));
        if (c.sameBytes)
            EXPECT_EQ(written, c.bytes);
        EXPECT_EQ(written.substr(0, 2), c.bytes.substr(0, 2));  // the byte-order mark, or "<d"
    }
    // XML reads a raw CR LF in text or in a comment as a single LF, so the break before c and the
    // one in the comment lose their CR, while the referenced ones stay references. In the
    // processing instruction the CR LF is expected back unchanged.
    EXPECT_EQ(XmlDocument("part.xml", cases[0].bytes).Serialize(),
              "<d><t>a&#13;b&#13;\nc</t><t a=\"x&#13;y\">z</t><?pi x\r\ny?><!--c\n--></d>");
}

TEST(XmlDocumentTest, RefusesDoctypeAndMalformedXml) {
    const std::string withEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x \"boom\">]><d>&x;</d>";
    EXPECT_THROW(XmlDocument("word/document.xml", withEntity), PackageError);
    try {
        // The first argument labels the part, and the message has to repeat it, so that an error
        // in a package of many parts says which one is broken.
        XmlDocument("word/document.xml", "<d><unclosed></d>");
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_NE(std::string(error.what()).find("word/document.xml"), std::string::npos);
    }
    EXPECT_THROW(XmlDocument("x.xml", ""), PackageError);
}

TEST(XmlDocumentTest, ResolvesPrefixesAtAnyDepth) {
    // "a" means the Word namespace at the root and something else inside one run, where
    // "q" is bound to Word instead; a default namespace applies to unprefixed names.
    const std::string xml = std::string("<a:document xmlns:a=\"") + docx::W + "\"><a:body><a:p>"
                            "<a:r xmlns:a=\"urn:other\" xmlns:q=\"" + docx::W + "\"><q:t>x</q:t><a:t>y</a:t></a:r>"
                            "<r xmlns=\"" + docx::W + "\"><t q:val=\"1\" xmlns:q=\"urn:q\">z</t></r>"
                            "</a:p></a:body></a:document>";
    XmlDocument document("d.xml", xml);
    std::vector<std::string> wordNames;
    for (Element e : document.Root().Descendants()) {
        if (e.NamespaceUri() == Ns::Word)
            wordNames.emplace_back(e.LocalName());
    }
    // Descendants leaves out the root, so "document" is not listed. The a:r element rebinds its
    // own prefix, which already applies to its own tag, so it and its a:t drop out while q:t
    // stays. The last r and t come in through the default namespace.
    EXPECT_EQ(wordNames, (std::vector<std::string>{"body", "p", "t", "r", "t"}));

    Element lastT;
    for (Element e : document.Root().Descendants())
        lastT = e;
    EXPECT_EQ(lastT.Attribute("urn:q", "val"), std::string_view("1"));
    // On this element q means urn:q. Its binding to Word belonged to the run before and ended
    // there.
    EXPECT_FALSE(lastT.Attribute(Ns::Word, "val").has_value());
}

TEST(XmlDocumentTest, DescendantsAreInDocumentOrder) {
    XmlDocument document("d.xml", "<a><b><c/>text<d><e/></d></b><f/></a>");
    EXPECT_EQ(LocalNamesBelow(document.Root()), (std::vector<std::string>{"b", "c", "d", "e", "f"}));
    Element b = document.Root().FirstChild();
    // f follows b in the document but lies outside it, so the walk must stop at the end of its
    // subtree.
    EXPECT_EQ(LocalNamesBelow(b), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(LocalNamesBelow(b.FirstChild()), std::vector<std::string>{});
}

TEST(XmlDocumentTest, CopiesCarryTheDeclarationsTheyNeed) {
    const std::string xml = std::string("<w:p xmlns:w=\"") + docx::W + "\"><w:r xmlns:x=\"urn:x\"><w:rPr x:flag=\"1\"/>"
                            "</w:r><w:r/></w:p>";
    XmlDocument document("d.xml", xml);
    Element paragraph = document.Root();
    Element rPr = paragraph.FirstChild().FirstChild();
    Element copy = paragraph.FirstChild().NextSibling().AppendCopy(rPr);
    // The copy went to the second run, where the first run's declaration of x does not reach, so
    // it has to carry its own. w is not repeated, because the root's declaration covers the new
    // place too.
    EXPECT_EQ(copy.OuterXml(), "<w:rPr x:flag=\"1\" xmlns:x=\"urn:x\"/>");
    EXPECT_EQ(copy.Attribute("urn:x", "flag"), std::string_view("1"));
}

TEST(XmlDocumentTest, NamespacedAttributeGetsAPrefixEvenUnderADefaultNamespace) {
    XmlDocument document("d.xml", std::string("<p xmlns=\"") + docx::W + "\"><r/></p>");
    Element run = document.Root().FirstChild();
    Element color = run.AppendChild("color");
    // A default namespace does not apply to attributes: a plain val would belong to no namespace,
    // so Word's needs a prefix here.
    color.SetAttribute(Ns::Word, "val", "00B050");
    EXPECT_EQ(color.Attribute(Ns::Word, "val"), std::string_view("00B050"));
    EXPECT_TRUE(color.Is(Ns::Word, "color"));
}

// A prefix that names in the element use without declaring it is not taken: declaring it
// would move the element and those names into the main namespace.
TEST(XmlDocumentTest, ADeclaredPrefixChangesNoNameAlreadyThere) {
    XmlDocument document("d.xml", std::string("<p xmlns=\"") + docx::W + "\"><w:wrap><w1:r/><x w:a=\"1\"/></w:wrap></p>");
    Element wrapper = document.Root().FirstChild();
    Element run = wrapper.AppendChild(Ns::Word, "r");
    EXPECT_TRUE(run.Is(Ns::Word, "r"));
    EXPECT_EQ(wrapper.NamespaceUri(), std::string_view());
    EXPECT_EQ(wrapper.FirstChild().NamespaceUri(), std::string_view());
    // w is in use by the wrapper and the attribute w:a, and w1 by the first child, which leaves w2
    // as the first free name.
    EXPECT_EQ(run.Prefix(), "w2");
}

TEST(WordprocessingDocumentTest, FindsTheMainPartThroughRelationshipsWhereverItIs) {
    const std::string body = "<x:p><x:r><x:t>Hello</x:t></x:r></x:p>";
    docx::Options options;
    // Neither the usual folder nor the usual prefix is used here, so a lookup that counted on
    // either would find nothing.
    options.mainPart = "content/main.xml";
    options.styles = docx::Styles("<w:style w:styleId=\"A\"/>");
    const QString path = docx::WriteDocument(docx::Document(body, "x"), options);

    auto document = WordprocessingDocument::OpenReadOnly(path);
    ASSERT_NE(document.MainDocument(), nullptr);
    EXPECT_EQ(document.MainDocument()->PartName(), "content/main.xml");
    Element bodyElement = document.Body();
    ASSERT_TRUE(bodyElement);
    EXPECT_TRUE(bodyElement.FirstChild().Is(Ns::Word, "p"));
    ASSERT_NE(document.StyleDefinitions(), nullptr);
    EXPECT_EQ(document.StyleDefinitions()->PartName(), "content/styles.xml");
}

TEST(WordprocessingDocumentTest, PackageWithoutMainPartOpensEmpty) {
    docx::Entries entries = docx::Minimal(docx::Document(""));
    // The main part is still in the archive, but nothing points to it, and it is not looked for by
    // name.
    entries.erase(entries.begin() + 1);  // the package relationships
    const QString path = docx::Write(tq::test::MakeTempDir("docx") + "/nomain.docx", entries);
    auto document = WordprocessingDocument::OpenReadOnly(path);
    EXPECT_EQ(document.MainDocument(), nullptr);
    EXPECT_FALSE(document.Body());
}

TEST(WordprocessingDocumentTest, RefusesFilesThatAreNotWordPackages) {
    const QString folder = tq::test::MakeTempDir("docx");
    const QString good = docx::WriteDocument(docx::Document("<w:p/>"));
    const std::string goodBytes = docx::ReadFile(good);

    docx::WriteFile(folder + "/text.docx", "just some text, not a zip");
    docx::WriteFile(folder + "/truncated.docx", goodBytes.substr(0, goodBytes.size() / 2));
    docx::Entries noTypes = docx::Minimal(docx::Document("<w:p/>"));
    noTypes.erase(noTypes.begin());
    docx::Write(folder + "/notypes.docx", noTypes);
    docx::Entries sheet = docx::Minimal(docx::Document("<w:p/>"));
    const std::string wordType = "wordprocessingml.document.main+xml";
    // The main part keeps its Word markup; the declared content type alone has to be enough to
    // refuse the file. Should the fixture stop using this type, find gives npos and replace
    // throws, which fails the test.
    sheet[0].content.replace(sheet[0].content.find(wordType), wordType.size(), "spreadsheetml.sheet.main+xml");
    docx::Write(folder + "/sheet.docx", sheet);
    docx::Write(folder + "/notxml.docx", docx::Minimal("this is not XML"));
    docx::Write(folder + "/doctype.docx",
                docx::Minimal("<?xml version=\"1.0\"?><!DOCTYPE w:document><w:document/>"));

    for (const char* name : {"missing.docx", "text.docx", "truncated.docx", "notypes.docx", "sheet.docx",
                             "notxml.docx", "doctype.docx"}) {
        SCOPED_TRACE(name);
        try {
            WordprocessingDocument::OpenReadOnly(folder + "/" + name);
            ADD_FAILURE() << "opened";
        } catch (const PackageError& error) {
            EXPECT_GT(std::string(error.what()).size(), 10u);
        }
    }
}

TEST(WordprocessingDocumentTest, SavesOnlyTheChangedPartInTheOriginalEntryOrder) {
    docx::Entries entries = docx::Minimal(docx::Document("<w:p><w:r><w:t>old</w:t></w:r></w:p>"));
    // Index 2 is the main part's place, so this entry goes before it and the picture after it: the
    // edited part has kept neighbours on both sides.
    entries.insert(entries.begin() + 2, {"docProps/app.xml", "<Properties>kept</Properties>"});
    // The length is given because the data contains zero bytes; without it the string would end
    // after 8 of its 16 bytes.
    entries.push_back({"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16)});
    const QString path = docx::Write(tq::test::MakeTempDir("docx") + "/source.docx", entries);
    const QByteArray original = Bytes(path);

    // Unchanged: the very same bytes come back.
    EXPECT_EQ(WordprocessingDocument::OpenEditableCopy(original, path).Save(), original);

    auto document = WordprocessingDocument::OpenEditableCopy(original, path);
    Element text = document.Body().FirstChild().FirstChild().FirstChild();
    text.SetText("new");
    document.MainDocument()->MarkChanged();
    const QString savedPath = tq::test::MakeTempDir("docx") + "/saved.docx";
    docx::WriteFile(savedPath, document.Save().toStdString());

    const docx::Entries saved = docx::Read(savedPath);
    ASSERT_EQ(saved.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(saved[i].name, entries[i].name);
        if (entries[i].name != "word/document.xml")
            EXPECT_EQ(saved[i].content, entries[i].content) << entries[i].name;
    }
    EXPECT_EQ(docx::ReadEntry(savedPath, "word/document.xml"),
              docx::Document("<w:p><w:r><w:t>new</w:t></w:r></w:p>"));
    // Save hands back bytes and must leave the source file alone.
    EXPECT_EQ(Bytes(path), original);
}

// Producers order the entries as they like; the edited part may come anywhere, with a large
// stored picture before or after it. Every order must save without touching memory it does
// not own (the sanitizer build runs this too) and keep every other entry as it was.
TEST(WordprocessingDocumentTest, SavesInEveryEntryOrder) {
    docx::Entries entries = docx::Minimal(docx::Document("<w:p><w:r><w:t>old</w:t></w:r></w:p>"));
    std::string picture(256 * 1024, '\0');
    // The bytes are computed, not random, so an order that fails will fail again on the next run.
    // Indexes 0, 1 and 2 give 0, 187 and 119.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>((i * 2654435761u) >> 13);  // barely compressible
    entries.push_back({"word/media/image1.png", picture});
    // next_permutation continues from the order it is given and ends after the highest, so the
    // walk has to start at the lowest. Both calls must compare by the same rule.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    const QString folder = tq::test::MakeTempDir("docx");
    int orders = 0;
    do {
        const QString path = docx::Write(folder + "/order.docx", entries);
        const QByteArray original = Bytes(path);
        auto document = WordprocessingDocument::OpenEditableCopy(original, path);
        document.Body().FirstChild().FirstChild().FirstChild().SetText("new");
        document.MainDocument()->MarkChanged();
        const QString savedPath = folder + "/saved.docx";
        docx::WriteFile(savedPath, document.Save().toStdString());

        const docx::Entries saved = docx::Read(savedPath);
        ASSERT_EQ(saved.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(saved[i].name, entries[i].name);
            if (entries[i].name == "word/document.xml")
                EXPECT_EQ(saved[i].content, docx::Document("<w:p><w:r><w:t>new</w:t></w:r></w:p>"));
            else
                EXPECT_EQ(saved[i].content, entries[i].content) << entries[i].name;
        }
        ++orders;
    } while (std::next_permutation(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.name < b.name; }));
    // Five entries with different names have 5! = 120 orders; two equal names would halve that.
    EXPECT_EQ(orders, 120);
}
