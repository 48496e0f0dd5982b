#include "Service/WordProtectionRules.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Package/Namespaces.h"
#include "Service/WordParagraphs.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Service {

using Package::Element;
namespace Ns = Package::Ns;

namespace {

// Upper case unit by unit with the one-to-one mapping, the way an ordinal comparison that
// ignores case sees a text; an ASCII text is only touched in its ASCII letters.
std::string OrdinalUpper(std::string_view text) {
    std::string upper(text);
    bool ascii = true;
    for (char& c : upper) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    if (ascii)
        return upper;
    QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : wide)
        c = c.toUpper();
    return wide.toStdString();
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view upperPrefix) {
    return OrdinalUpper(text).starts_with(upperPrefix);
}

// One bit per kind of content that a walk over a paragraph's descendants can find.
enum Fact : std::uint32_t {
    ImagesShapesOrTextBoxes = 1u << 0,
    MathContent = 1u << 1,
    Hyperlink = 1u << 2,
    Fields = 1u << 3,
    FootnotesOrEndnotes = 1u << 4,
    Revisions = 1u << 5,
    ContentControl = 1u << 6,
    TocInstruction = 1u << 7,
    Comments = 1u << 8,
    Bookmarks = 1u << 9,
    Permissions = 1u << 10,
    HiddenText = 1u << 11,
    BreaksOrSectionMarks = 1u << 12,
    SmartTagsOrCustomXml = 1u << 13,
    AltChunksOrEmbeddedObjects = 1u << 14,
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using NameSetMap = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

// The name sets: local names in any namespace, compared without regard to case.
const NameSetMap& NameSets() {
    static const auto sets = [] {
        const std::array<std::pair<std::uint32_t, std::vector<std::string_view>>, 11> lists = {{
            {ImagesShapesOrTextBoxes, {"pict", "shape", "group", "textbox", "txbxContent", "AlternateContent"}},
            {MathContent, {"oMath", "oMathPara", "f", "func", "rad", "nary", "eqArr"}},
            {Fields, {"fldChar", "instrText", "fieldCode", "simpleField"}},
            {FootnotesOrEndnotes, {"footnoteReference", "endnoteReference", "footnoteRef", "endnoteRef"}},
            {Revisions,
             {"ins", "del", "moveFrom", "moveTo", "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart",
              "moveToRangeEnd", "pPrChange", "rPrChange", "sectPrChange", "tblPrChange", "tcPrChange",
              "trPrChange", "numberingChange", "paragraphMarkRunPropertiesChange"}},
            {Comments, {"commentRangeStart", "commentRangeEnd", "commentReference", "commentEx"}},
            {Bookmarks, {"bookmarkStart", "bookmarkEnd"}},
            {Permissions, {"permStart", "permEnd", "rangePermStart", "rangePermEnd"}},
            {BreaksOrSectionMarks, {"br", "lastRenderedPageBreak", "sectPr"}},
            {SmartTagsOrCustomXml,
             {"smartTag", "customXml", "customXmlInsRangeStart", "customXmlInsRangeEnd", "customXmlDelRangeStart",
              "customXmlDelRangeEnd", "customXmlMoveFromRangeStart", "customXmlMoveFromRangeEnd",
              "customXmlMoveToRangeStart", "customXmlMoveToRangeEnd"}},
            {AltChunksOrEmbeddedObjects, {"altChunk", "object", "OLEObject", "control", "movie", "imagedata"}},
        }};
        NameSetMap map;
        for (const auto& [fact, names] : lists) {
            for (std::string_view name : names)
                map[OrdinalUpper(name)] |= fact;
        }
        return map;
    }();
    return sets;
}

std::uint32_t NameSetFacts(std::string_view upperLocalName) {
    const auto& sets = NameSets();
    const auto found = sets.find(upperLocalName);
    return found == sets.end() ? 0 : found->second;
}

// What one walk over every element below the paragraph (its w:pPr included) found.
struct ParagraphFacts {
    std::uint32_t bits = 0;

    bool Has(Fact fact) const { return (bits & fact) != 0; }
    bool HasAnyLocalName(Fact nameSet) const { return Has(nameSet); }

    bool HasImagesShapesOrTextBoxes() const { return Has(ImagesShapesOrTextBoxes); }
    bool HasFields() const { return Has(Fields); }
    bool HasFootnotesOrEndnotes() const { return Has(FootnotesOrEndnotes); }
    bool HasRevisions() const { return Has(Revisions); }
    bool HasComments() const { return Has(Comments); }
    bool HasHiddenText() const { return Has(HiddenText); }
    bool HasPageBreaksOrSectionMarks() const { return Has(BreaksOrSectionMarks); }
    bool HasSmartTagsOrCustomXml() const { return Has(SmartTagsOrCustomXml); }
    bool HasAltChunksOrEmbeddedObjects() const { return Has(AltChunksOrEmbeddedObjects); }
};

// Checks on one descendant beyond the name sets: Word elements the sets do not name, the
// text of field instructions, and run properties that hide text.
std::uint32_t ElementFacts(const Element& element, std::string_view localName, std::string_view upperLocalName) {
    std::uint32_t bits = NameSetFacts(upperLocalName);
    if (localName == "drawing" || localName == "hyperlink" || localName == "fldSimple" || localName == "sdt" ||
        localName == "vanish" || localName == "webHidden") {
        if (element.NamespaceUri() == Ns::Word) {
            if (localName == "drawing")
                bits |= ImagesShapesOrTextBoxes;
            else if (localName == "hyperlink")
                bits |= Hyperlink;
            else if (localName == "fldSimple")
                bits |= Fields;
            else if (localName == "sdt")
                bits |= ContentControl;
            else if (const Element properties = element.Parent();
                     properties.Is(Ns::Word, "rPr") && properties.Parent().Is(Ns::Word, "r"))
                bits |= HiddenText;  // whatever its value: an explicit false counts too
        }
    }
    if (upperLocalName == "INSTRTEXT" && OrdinalUpper(element.InnerText()).find("TOC") != std::string::npos)
        bits |= TocInstruction;
    return bits;
}

// The local name upper-cased as OrdinalUpper does, without allocating for the usual
// short ASCII names. Names too long for any name set come back unchanged.
std::string_view UpperLocalName(std::string_view name, std::array<char, 48>& buffer) {
    if (name.size() > buffer.size())
        return name;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::string upper = OrdinalUpper(name);
            if (upper.size() > buffer.size())
                return name;
            std::copy(upper.begin(), upper.end(), buffer.begin());
            return {buffer.data(), upper.size()};
        }
        buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    return {buffer.data(), name.size()};
}

// What lies around the paragraph: a table cell, a content control, a smart tag or custom
// XML element (those two by their exact local name, in any namespace).
struct AncestorFacts {
    bool tableCell = false;
    bool contentControl = false;
    bool smartTagOrCustomXml = false;
};

AncestorFacts ScanAncestors(const Element& paragraph) {
    AncestorFacts facts;
    for (Element ancestor = paragraph.Parent(); ancestor; ancestor = ancestor.Parent()) {
        const std::string_view localName = ancestor.LocalName();
        if (localName == "smartTag" || localName == "customXml")
            facts.smartTagOrCustomXml = true;
        else if (localName == "tc" || localName == "sdt") {
            if (ancestor.NamespaceUri() == Ns::Word)
                (localName == "tc" ? facts.tableCell : facts.contentControl) = true;
        }
    }
    return facts;
}

std::string_view StyleId(const Element& paragraph) {
    return paragraph.Child(Ns::Word, "pPr").Child(Ns::Word, "pStyle").Attribute(Ns::Word, "val").value_or("");
}

// Length in UTF-16 units once leading and trailing Unicode white space is removed (all
// white space lies in the Basic Multilingual Plane, so units can be tested one by one).
qsizetype TrimmedLength(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && Util::IsWhiteSpace(text.at(start).unicode()))
        ++start;
    while (end > start && Util::IsWhiteSpace(text.at(end - 1).unicode()))
        --end;
    return end - start;
}

}  // namespace

WordProtectionRules::WordProtectionRules(Package::WordprocessingDocument& document,
                                         const Models::WordRewriteProtectionOptions& options)
    : document_(document), options_(options) {}

WordProtectionRules::Evaluation WordProtectionRules::Evaluate(const Element& paragraph) {
    ParagraphFacts facts;
    std::array<char, 48> buffer;
    Evaluation evaluation;
    evaluation.Text = WordParagraphs::VisitWithText(paragraph, [&](const Element& element, std::string_view localName) {
        facts.bits |= ElementFacts(element, localName, UpperLocalName(localName, buffer));
    });
    const AncestorFacts around = ScanAncestors(paragraph);
    const QString& text = evaluation.Text;
    Models::ParagraphProtectionResult& result = evaluation.Protection;
    const auto add = [&](bool holds, const char16_t* label) {
        if (holds)
            result.Reasons.append(QString::fromUtf16(label));
    };
    const Models::WordRewriteProtectionOptions& o = options_;
    add(Util::IsBlank(text), u"空段落");
    add(TrimmedLength(text) < 8, u"短段落");
    add(o.ProtectTables && around.tableCell, u"表格内容");
    add(o.ProtectImagesShapesAndTextBoxes && facts.HasImagesShapesOrTextBoxes(), u"图片/形状/文本框");
    add(o.ProtectMath && facts.HasAnyLocalName(MathContent), u"数学公式");
    add(o.ProtectHyperlinks && facts.Has(Hyperlink), u"超链接");
    add(o.ProtectFields && facts.HasFields(), u"域代码");
    add(o.ProtectFootnotesAndEndnotes && facts.HasFootnotesOrEndnotes(), u"脚注/尾注引用");
    add(o.ProtectRevisions && facts.HasRevisions(), u"修订痕迹");
    add(o.ProtectTocAndSdt &&
            IsTocOrSystemControl(paragraph, facts.Has(TocInstruction),
                                 facts.Has(ContentControl) || around.contentControl),
        u"目录/内容控件");
    add(o.ProtectComments && facts.HasComments(), u"批注");
    add(o.ProtectHeadings && IsHeading(paragraph), u"标题/大纲段落");
    add(o.ProtectBookmarks && facts.HasAnyLocalName(Bookmarks), u"书签");
    add(o.ProtectPermissions && facts.HasAnyLocalName(Permissions), u"权限范围");
    add(o.ProtectHiddenText && facts.HasHiddenText(), u"隐藏文字");
    add(o.ProtectPageBreaksAndSectionMarks && facts.HasPageBreaksOrSectionMarks(), u"分页/分节标记");
    add(o.ProtectSmartTagsAndCustomXml && (facts.HasSmartTagsOrCustomXml() || around.smartTagOrCustomXml),
        u"智能标记/自定义 XML");
    add(o.ProtectAltChunksAndEmbeddedObjects && facts.HasAltChunksOrEmbeddedObjects(), u"嵌入对象/外部内容");
    return evaluation;
}

bool WordProtectionRules::IsTocOrSystemControl(const Element& paragraph, bool hasTocInstruction, bool hasSdt) {
    return StartsWithIgnoreCase(StyleId(paragraph), "TOC") || hasSdt || hasTocInstruction;
}

bool WordProtectionRules::IsHeading(const Element& paragraph) {
    if (paragraph.Child(Ns::Word, "pPr").Child(Ns::Word, "outlineLvl"))
        return true;
    const std::string_view styleId = StyleId(paragraph);
    if (styleId.empty())
        return false;
    if (StartsWithIgnoreCase(styleId, "HEADING") || StartsWithIgnoreCase(styleId, "TITLE") ||
        StartsWithIgnoreCase(styleId, "SUBTITLE"))
        return true;
    const auto* styles = StyleMap();
    if (!styles)
        return false;

    // Follow w:basedOn until a heading style, a missing style or a loop.
    std::unordered_set<std::string> visited;
    std::string current(styleId);
    while (!current.empty()) {
        if (!visited.insert(OrdinalUpper(current)).second)
            return false;
        const auto found = styles->find(current);
        if (found == styles->end())
            return false;
        const Element style = found->second;
        const std::string_view name = style.Child(Ns::Word, "name").Attribute(Ns::Word, "val").value_or("");
        if (StartsWithIgnoreCase(name, "HEADING") || StartsWithIgnoreCase(name, "TITLE"))
            return true;
        if (style.Child(Ns::Word, "pPr").Child(Ns::Word, "outlineLvl"))
            return true;
        const Element basedOn = style.Child(Ns::Word, "basedOn");
        if (!basedOn)
            return false;
        current = std::string(basedOn.Attribute(Ns::Word, "val").value_or(""));
    }
    return false;
}

const std::unordered_map<std::string, Element>* WordProtectionRules::StyleMap() {
    if (styles_)
        return &*styles_;
    if (stylesMissing_)
        return nullptr;
    Package::XmlDocument* part = document_.StyleDefinitions();
    const Element root = part ? part->Root() : Element();
    if (!root.Is(Ns::Word, "styles")) {
        stylesMissing_ = true;
        return nullptr;
    }
    // Not kept on failure: every paragraph that needs the map fails the same way.
    std::unordered_map<std::string, Element> map;
    for (Element style = root.FirstChild(); style; style = style.NextSibling()) {
        if (!style.Is(Ns::Word, "style"))
            continue;
        const auto id = style.Attribute(Ns::Word, "styleId");
        if (!id)
            continue;
        if (!map.emplace(std::string(*id), style).second)
            throw std::runtime_error("The styles of the Word document define the style id \"" + std::string(*id) +
                                     "\" more than once.");
    }
    styles_ = std::move(map);
    return &*styles_;
}

}  // namespace TessalineQuillmere::Service
