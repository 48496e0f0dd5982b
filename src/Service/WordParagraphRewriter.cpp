#include "Service/WordParagraphRewriter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "DiffMatchPatch/DiffMatchPatch.h"
#include "Package/Namespaces.h"
#include "Service/WordDiffAlignment.h"
#include "Service/WordInlineContent.h"
#include "Util/EnglishWordDiff.h"

namespace TessalineQuillmere::Service {

using Package::Element;
namespace Ns = Package::Ns;

namespace {

const char* const InsertedColor = "00B050";

// Run properties that the schema places after w:color; a new colour goes before them.
constexpr std::array<std::string_view, 21> PropertiesAfterColor = {
    "spacing", "w",  "kern", "position", "sz",  "szCs", "highlight", "u",         "effect",           "bdr",
    "shd",     "fitText", "vertAlign", "rtl", "cs", "em",   "lang",      "eastAsianLayout", "specVanish", "oMath",
    "rPrChange",
};

void SetInsertedColor(Element runProperties) {
    Element before;
    for (Element child = runProperties.FirstChild(); child && !before; child = child.NextSibling()) {
        if (child.NamespaceUri() != Ns::Word)
            continue;
        if (child.LocalName() == "color" ||
            std::find(PropertiesAfterColor.begin(), PropertiesAfterColor.end(), child.LocalName()) !=
                PropertiesAfterColor.end())
            before = child;
    }
    // A copied colour is replaced whole: a theme colour left on it would win over the value.
    Element color = before ? runProperties.InsertChildBefore("color", before) : runProperties.AppendChild("color");
    color.SetAttribute(Ns::Word, "val", InsertedColor);
    if (before.Is(Ns::Word, "color"))
        before.Remove();
}

// Run properties hold formatting: a paragraph that a crafted file put among them is none,
// and the new runs do not copy it.
void RemoveParagraphs(const Element& properties) {
    std::vector<pugi::xml_node> paragraphs;
    for (auto element = properties.Descendants().begin(); element != properties.Descendants().end();) {
        if ((*element).Is(Ns::Word, "p")) {
            paragraphs.push_back((*element).Node());
            element.SkipChildren();
        } else {
            ++element;
        }
    }
    for (const pugi::xml_node paragraph : paragraphs)
        Element(paragraph, properties.Owner()).Remove();
}

bool IsXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// UTF-8 of the text without the characters XML cannot hold (control characters, lone
// surrogates), which would make the saved document unreadable.
QByteArray XmlText(QStringView text) {
    std::optional<QString> clean;  // made only once a character has to go
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (!pair && (c.isSurrogate() || !IsXmlCharacter(c.unicode()))) {
            if (!clean)
                clean = text.first(i).toString();
        } else if (clean) {
            clean->append(pair ? text.sliced(i, 2) : text.sliced(i, 1));
        }
        if (pair)
            ++i;
    }
    return clean ? clean->toUtf8() : text.toUtf8();
}

// Text elements for the pieces between line breaks ("\r\n", "\r" or "\n"), with a w:br
// between two pieces; empty pieces count.
void AppendTextWithBreaks(Element run, QStringView text) {
    qsizetype start = 0;
    while (true) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        Element t = run.AppendChild("t");
        t.SetAttribute(Ns::Xml, "space", "preserve");
        const QByteArray utf8 = XmlText(text.mid(start, end - start));
        t.SetText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        if (end == text.size())
            return;
        start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
        run.AppendChild("br");
    }
}

}  // namespace

void WordParagraphRewriter::ApplyTextPreservingParagraphStyle(Element paragraph, const QString& rewrittenText,
                                                              bool highlight, WordParagraphs::TextRoles& roles) {
    WordInlineContent content(paragraph, roles);
    if (content.TooDeep())
        return;
    const DiffMatchPatch::diff_match_patch dmp;
    const auto chunks = WordDiffAlignment::Align(Util::EnglishWordDiff::Compare(content.Text(), rewrittenText, dmp),
                                                 content.Places());
    content.Rebuild(chunks, [highlight](Element container, const Element& properties,
                                        const WordDiffAlignment::DiffChunk& chunk) {
        // The container may be of another namespace (a wrapper that only holds runs).
        Element run = container.AppendChild(Ns::Word, "r");
        if (properties)
            RemoveParagraphs(run.AppendCopy(properties));
        if (highlight && chunk.IsInserted) {
            Element runProperties = run.Child(Ns::Word, "rPr");
            SetInsertedColor(runProperties ? runProperties : run.AppendChild("rPr"));
        }
        AppendTextWithBreaks(run, chunk.Text);
    });
}

}  // namespace TessalineQuillmere::Service
