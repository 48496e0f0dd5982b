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
    QString wide = Util::FromUtf8(text);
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

// What a name can say about an element beyond the name sets it is in.
enum Kind : std::uint32_t {
    InstructionText = 1u << 2,     // a field instruction whose text may name a table of contents
    HidingProperty = 1u << 3,      // hides text when it is a run property
    TableCell = 1u << 4,           // around a paragraph: a table cell
    ContentControlAround = 1u << 5,
    SmartTagOrCustomXmlAround = 1u << 6,  // by its exact local name, in any namespace
    Paragraph = 1u << 7,                  // w:p, below a paragraph: one nested in it
};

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

// Everything the element's name says: the name sets, the Word elements the sets do not
// name, and what the checks that look further than the name need to know.
WordProtectionRules::NameClass ClassByName(const Element& element) {
    const std::string_view localName = element.LocalName();
    std::array<char, 48> buffer;
    const std::string_view upperLocalName = UpperLocalName(localName, buffer);
    WordProtectionRules::NameClass result;
    result.Facts = NameSetFacts(upperLocalName);
    if (upperLocalName == "INSTRTEXT")
        result.Kinds |= InstructionText;
    if (localName == "smartTag" || localName == "customXml")
        result.Kinds |= SmartTagOrCustomXmlAround;
    result.Role = WordParagraphs::TextRoleOf(element, localName);
    if (element.NamespaceUri() != Ns::Word)
        return result;
    if (localName == "drawing")
        result.Facts |= ImagesShapesOrTextBoxes;
    else if (localName == "hyperlink")
        result.Facts |= Hyperlink;
    else if (localName == "fldSimple")
        result.Facts |= Fields;
    else if (localName == "sdt")
        result.Facts |= ContentControl, result.Kinds |= ContentControlAround;
    else if (localName == "tc")
        result.Kinds |= TableCell;
    else if (localName == "p")
        result.Kinds |= Paragraph;
    else if (localName == "vanish" || localName == "webHidden")
        result.Kinds |= HidingProperty;
    return result;
}

// Whatever its value: an explicit false counts too.
bool HidesRunText(const Element& property) {
    const Element properties = property.Parent();
    return properties.Is(Ns::Word, "rPr") && properties.Parent().Is(Ns::Word, "r");
}

// The instruction's own text: an instruction holds no elements, and reading all below it
// would cost a walk per instruction of a deeply nested one.
bool NamesTableOfContents(const Element& instruction) {
    return OrdinalUpper(instruction.Text()).find("TOC") != std::string::npos;
}

void AppendOwnText(pugi::xml_node element, std::string& text) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata)
            text += child.value();
    }
}

std::string_view StyleId(const Element& paragraphProperties) {
    return paragraphProperties.Child(Ns::Word, "pStyle").Attribute(Ns::Word, "val").value_or("");
}

const QString& Label(int rule) {
    static const std::array<QString, 18> labels = {
        QStringLiteral("空段落"),          QStringLiteral("短段落"),
        QStringLiteral("表格内容"),        QStringLiteral("图片/形状/文本框"),
        QStringLiteral("数学公式"),        QStringLiteral("超链接"),
        QStringLiteral("域代码"),          QStringLiteral("脚注/尾注引用"),
        QStringLiteral("修订痕迹"),        QStringLiteral("目录/内容控件"),
        QStringLiteral("批注"),            QStringLiteral("标题/大纲段落"),
        QStringLiteral("书签"),            QStringLiteral("权限范围"),
        QStringLiteral("隐藏文字"),        QStringLiteral("分页/分节标记"),
        QStringLiteral("智能标记/自定义 XML"), QStringLiteral("嵌入对象/外部内容"),
    };
    return labels[rule];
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

size_t WordProtectionRules::NameHash::operator()(std::string_view name) const {
    // Runs for every element of the document: the length and three characters tell the
    // few dozen names of a document apart well enough.
    if (name.empty())
        return 0;
    const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(name[i])); };
    return (name.size() * 0x9E3779B1u) ^ (at(name.size() - 1) << 7) ^ (at(name.size() - 2 < name.size() ? name.size() - 2 : 0) << 14) ^
           (at(name.size() > 2 ? 2 : 0) << 21);
}

WordProtectionRules::NameClass WordProtectionRules::ClassOf(const Element& element) {
    if (!element.Owner()->DeclarationsOnRootOnly())
        return ClassByName(element);
    const std::string_view name = element.Node().name();
    if (const auto found = nameClasses_.find(name); found != nameClasses_.end())
        return found->second;
    return nameClasses_.emplace(std::string(name), ClassByName(element)).first->second;
}

std::uint32_t WordProtectionRules::Walk(pugi::xml_node root, Package::XmlDocument* owner, std::string* text) {
    // One walk over every element below the paragraph (its w:pPr included), in document
    // order, gathers the text and the facts of the rules. A paragraph nested in this one
    // (in a text box) is an entry of its own: its text is its own, and its facts, which
    // count for this paragraph too, are worked out once for every paragraph around it.
    std::uint32_t facts = 0;
    WordParagraphs::ReadableText readable(root);
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            const Element element(node, owner);
            const NameClass name = ClassOf(element);
            if (name.Kinds & Paragraph) {
                // Seen by the text reader too, which then knows that nothing below it is ours.
                if (text)
                    readable.Visit(element, name.Role);
                facts |= NestedFacts(node, owner);
                node = WordParagraphs::NextAfterSubtree(root, node);
                continue;
            }
            facts |= name.Facts;
            if ((name.Kinds & HidingProperty) && HidesRunText(element))
                facts |= HiddenText;
            if ((name.Kinds & InstructionText) && NamesTableOfContents(element))
                facts |= TocInstruction;
            if (text && readable.Visit(element, name.Role))
                AppendOwnText(node, *text);
            if (const pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
        }
        node = WordParagraphs::NextAfterSubtree(root, node);
    }
    return facts;
}

std::uint32_t WordProtectionRules::NestedFacts(pugi::xml_node paragraph, Package::XmlDocument* owner) {
    if (const auto known = nestedFacts_.find(paragraph.internal_object()); known != nestedFacts_.end())
        return known->second;
    const std::uint32_t facts = Walk(paragraph, owner, nullptr);
    nestedFacts_.emplace(paragraph.internal_object(), facts);
    return facts;
}

std::uint32_t WordProtectionRules::KindsAround(const Element& paragraph) {
    // Most paragraphs sit a few levels below the body, and their ancestors are read one by
    // one. Above that, what each ancestor and those around it say is kept, so that deep
    // nesting costs no walk up to the root for every paragraph.
    constexpr int AncestorsReadDirectly = 16;
    std::uint32_t kinds = 0;
    Element ancestor = paragraph.Parent();
    for (int read = 0; ancestor && read < AncestorsReadDirectly; ancestor = ancestor.Parent(), ++read)
        kinds |= ClassOf(ancestor).Kinds;
    if (!ancestor)
        return kinds;
    std::vector<pugi::xml_node> path;
    std::uint32_t above = 0;
    for (; ancestor; ancestor = ancestor.Parent()) {
        if (const auto known = kindsAround_.find(ancestor.Node().internal_object()); known != kindsAround_.end()) {
            above = known->second;
            break;
        }
        path.push_back(ancestor.Node());
    }
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
        above |= ClassOf(Element(*at, paragraph.Owner())).Kinds;
        kindsAround_.emplace(at->internal_object(), above);
    }
    return kinds | above;
}

void WordProtectionRules::ForgetEditedNodes() {
    // Dropped with their buckets: clearing would cost the whole table after every edit.
    if (!nestedFacts_.empty())
        nestedFacts_ = {};
    if (!kindsAround_.empty())
        kindsAround_ = {};
}

WordProtectionRules::Evaluation WordProtectionRules::Evaluate(const Element& paragraph) {
    text_.clear();
    const std::uint32_t facts = Walk(paragraph.Node(), paragraph.Owner(), &text_);
    const std::uint32_t around = KindsAround(paragraph);

    Evaluation evaluation;
    evaluation.Text = Util::FromUtf8(text_);
    const QString& text = evaluation.Text;
    const auto has = [&](Fact fact) { return (facts & fact) != 0; };
    Models::ParagraphProtectionResult& result = evaluation.Protection;
    int rule = 0;
    const auto add = [&](bool holds) {
        if (holds)
            result.Reasons.append(Label(rule));
        ++rule;
    };
    const Element properties = paragraph.Child(Ns::Word, "pPr");
    const std::string_view styleId = StyleId(properties);
    const Models::WordRewriteProtectionOptions& o = options_;
    add(Util::IsBlank(text));
    add(TrimmedLength(text) < 8);
    add(o.ProtectTables && (around & TableCell));
    add(o.ProtectImagesShapesAndTextBoxes && has(ImagesShapesOrTextBoxes));
    add(o.ProtectMath && has(MathContent));
    add(o.ProtectHyperlinks && has(Hyperlink));
    add(o.ProtectFields && has(Fields));
    add(o.ProtectFootnotesAndEndnotes && has(FootnotesOrEndnotes));
    add(o.ProtectRevisions && has(Revisions));
    add(o.ProtectTocAndSdt && (StartsWithIgnoreCase(styleId, "TOC") || has(ContentControl) ||
                               (around & ContentControlAround) || has(TocInstruction)));
    add(o.ProtectComments && has(Comments));
    add(o.ProtectHeadings && IsHeading(properties, styleId));
    add(o.ProtectBookmarks && has(Bookmarks));
    add(o.ProtectPermissions && has(Permissions));
    add(o.ProtectHiddenText && has(HiddenText));
    add(o.ProtectPageBreaksAndSectionMarks && has(BreaksOrSectionMarks));
    add(o.ProtectSmartTagsAndCustomXml && (has(SmartTagsOrCustomXml) || (around & SmartTagOrCustomXmlAround)));
    add(o.ProtectAltChunksAndEmbeddedObjects && has(AltChunksOrEmbeddedObjects));
    return evaluation;
}

bool WordProtectionRules::IsHeading(const Element& paragraphProperties, std::string_view styleId) {
    if (paragraphProperties.Child(Ns::Word, "outlineLvl"))
        return true;
    if (styleId.empty())
        return false;
    if (StartsWithIgnoreCase(styleId, "HEADING") || StartsWithIgnoreCase(styleId, "TITLE") ||
        StartsWithIgnoreCase(styleId, "SUBTITLE"))
        return true;
    return IsHeadingStyle(styleId);
}

bool WordProtectionRules::IsHeadingStyle(std::string_view styleId) {
    const auto* styles = StyleMap();
    if (!styles)
        return false;
    if (const auto known = headingStyles_.find(styleId); known != headingStyles_.end())
        return known->second;

    // Follow w:basedOn until a heading style, a missing style or a loop.
    const auto walk = [&] {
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
    };
    const bool heading = walk();
    headingStyles_.emplace(std::string(styleId), heading);
    return heading;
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
