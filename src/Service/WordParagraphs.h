#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Package/Namespaces.h"
#include "Package/XmlElement.h"

namespace TessalineQuillmere::Service::WordParagraphs {

// The next node in document order after the node's subtree, inside the subtree of root;
// null at its end. With first_child, it walks every node below root in document order.
// `depth`, when given, goes down by the levels climbed.
inline pugi::xml_node NextAfterSubtree(pugi::xml_node root, pugi::xml_node node, std::size_t* depth = nullptr) {
    while (node != root) {
        if (const pugi::xml_node next = node.next_sibling())
            return next;
        node = node.parent();
        if (depth)
            --*depth;
    }
    return {};
}

// The first element in document order after the node's subtree, inside root; null at its end.
inline pugi::xml_node NextElementAfterSubtree(pugi::xml_node root, pugi::xml_node node) {
    pugi::xml_node next = NextAfterSubtree(root, node);
    while (next && next.type() != pugi::node_element)
        next = NextAfterSubtree(root, next);
    return next;
}

// Every w:p below the body at any depth (tables, content controls, text boxes), in
// document order, that a reader shows: not those in run or paragraph properties, in text
// elements, or in a run other than in its text boxes. A paragraph's 1-based position here
// is its index everywhere. A body that nests deeper than any document does is refused with
// a PackageError.
std::vector<Package::Element> Collect(const Package::Element& body);

// Whether the element is still below the body: a check that no edit removed it.
bool IsInTree(const Package::Element& body, const Package::Element& element);

// What an element's name says about the paragraph's readable text.
enum class TextRole : unsigned char {
    None,
    Run,        // w:r: its own w:t children are text, nothing deeper in it is
    Text,       // w:t
    FieldChar,  // w:fldChar: from a field's begin to its separator lies its instruction
    Instruction,  // w:instrText: names the field whose instruction it is in
    Opaque,     // deleted or moved-away text, math, alternative content, a paragraph nested
                // in this one (an entry of its own), properties (a reader shows no run put
                // there): nothing in it is this paragraph's text
};

inline TextRole TextRoleOf(const Package::Element& element, std::string_view localName) {
    namespace Ns = Package::Ns;
    // Local names first: most elements are ruled out without resolving a prefix.
    if (localName == "r" || localName == "t" || localName == "fldChar" || localName == "instrText" ||
        localName == "del" || localName == "moveFrom" || localName == "p" || localName.ends_with("Pr")) {
        if (element.NamespaceUri() != Ns::Word)
            return TextRole::None;
        if (localName == "r")
            return TextRole::Run;
        if (localName == "t")
            return TextRole::Text;
        if (localName == "instrText")
            return TextRole::Instruction;
        return localName == "fldChar" ? TextRole::FieldChar : TextRole::Opaque;
    }
    if (localName == "oMath" || localName == "oMathPara")
        return element.NamespaceUri() == Ns::Math ? TextRole::Opaque : TextRole::None;
    if (localName == "AlternateContent")
        return element.NamespaceUri() == Ns::MarkupCompatibility ? TextRole::Opaque : TextRole::None;
    return TextRole::None;
}

// Whether a field, by the first word of its instruction, shows the author's own text that
// no update changes: a hyperlink's display text. Every other field (a date, a page number,
// a cross-reference, a sequence number, a table of contents...) shows a value that Word
// and LibreOffice work out again, so text written into it is lost.
inline bool KeepsAuthorText(std::string_view instruction) {
    constexpr std::string_view Hyperlink = "HYPERLINK";
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    instruction.remove_prefix(std::min(instruction.find_first_not_of(" \t\r\n"), instruction.size()));
    if (instruction.size() < Hyperlink.size() || (instruction.size() > Hyperlink.size() && letter(instruction[Hyperlink.size()])))
        return false;
    for (size_t i = 0; i < Hyperlink.size(); ++i) {
        if ((instruction[i] & ~0x20) != Hyperlink[i])  // field names are ASCII and ignore case
            return false;
    }
    return true;
}

// The text roles of the element names of one part, each name worked out once while every
// namespace declaration sits on the part's root (a prefix then means one namespace).
class TextRoles {
public:
    TextRole Of(const Package::Element& element);

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, TextRole, Hash, std::equal_to<>> roles_;
};

// The paragraph's readable text is what a reader sees of it: the w:t children of its own
// runs (directly in it or in hyperlinks, content controls, smart tags, insertions, field
// results), outside field instructions, deleted text, math and alternative content. Runs
// inside a run's content (drawings, text boxes, objects) belong to other paragraphs. The
// analysis, the extraction and the save all read the text this way, so that positions in
// it mean the same to each of them.
class ReadableText {
public:
    explicit ReadableText(pugi::xml_node paragraph) : root_(paragraph) {}

    // Called for every element below the paragraph in document order, with its role (a
    // walk may leave out what lies below a run's other content): true for a w:t whose
    // character data is readable.
    bool Visit(const Package::Element& element, TextRole role) {
        if (role == TextRole::None && !run_ && !opaque_)
            return false;
        // Raw nodes: this runs for every element of the document.
        pugi::xml_node_struct* const node = element.Node().internal_object();
        if (opaque_) {
            if (node != opaqueEnd_)
                return false;
            opaque_ = false;
        }
        if (run_ && node == runEnd_)
            run_ = nullptr;
        switch (role) {
        case TextRole::None:
            return false;
        case TextRole::Opaque:
            opaque_ = true;
            opaqueEnd_ = NextElementAfterSubtree(root_, element.Node()).internal_object();
            return false;
        case TextRole::Run:
            if (!run_) {
                run_ = node;
                runEnd_ = NextElementAfterSubtree(root_, element.Node()).internal_object();
            }
            return false;
        case TextRole::FieldChar:
            if (InRunContent(element))
                OnFieldChar(element);
            return false;
        case TextRole::Text:
            return instructionDepth_ == 0 && InRunContent(element);
        case TextRole::Instruction:
            if (InRunContent(element) && !fields_.empty() && !fields_.back().separated)
                fields_.back().ReadInstruction(element.Node());
            return false;
        }
        return false;
    }

    // Whether the walk is between a field's begin and its separator, where Word hides
    // whatever is written.
    bool InInstruction() const { return instructionDepth_ > 0; }
    // Whether the walk is in the result of a field that works its value out again (inside
    // any of the fields open around it).
    bool InComputedResult() const { return computedResults_ > 0; }
    // Whether a separator came without a begin: what lies before it in this paragraph is
    // the instruction of a field begun in an earlier one.
    bool SeparatorWithoutBegin() const { return separatorWithoutBegin_; }

    // The w:fldChar that began the innermost open field, when the walk is in its result.
    pugi::xml_node ResultFieldBegin() const {
        return !fields_.empty() && fields_.back().separated ? fields_.back().begin : pugi::xml_node();
    }

    struct OpenField {
        pugi::xml_node begin;
        bool separated = false;
        bool computed = false;
        // The instruction's start without leading white space, as far as it names the field.
        std::string head;

        void ReadInstruction(pugi::xml_node instruction) {
            constexpr size_t NameLength = 10;
            for (pugi::xml_node child = instruction.first_child(); child && head.size() < NameLength;
                 child = child.next_sibling()) {
                if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
                    continue;
                std::string_view text = child.value();
                if (head.empty())
                    text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
                head.append(text.substr(0, NameLength - head.size()));
            }
        }
    };

    // Whether the element is content of the run the walk is in, other than its text:
    // nothing below it is readable.
    bool InRunContent(const Package::Element& element) const {
        return run_ && element.Node().parent().internal_object() == run_;
    }

private:
    // A separator or end without a begin belongs to a field opened in an earlier paragraph.
    void OnFieldChar(const Package::Element& fieldChar) {
        const std::string_view type = fieldChar.Attribute(Package::Ns::Word, "fldCharType").value_or("");
        if (type == "begin") {
            fields_.push_back({fieldChar.Node(), false, false, {}});
            ++instructionDepth_;
        } else if (!fields_.empty() && (type == "separate" || type == "end")) {
            OpenField& field = fields_.back();
            if (!field.separated) {
                field.separated = true;
                field.computed = !KeepsAuthorText(field.head);
                computedResults_ += field.computed ? 1 : 0;
                --instructionDepth_;
            }
            if (type == "end") {
                computedResults_ -= field.computed ? 1 : 0;
                fields_.pop_back();
            }
        } else if (type == "separate") {
            separatorWithoutBegin_ = true;
        }
    }

    pugi::xml_node root_;
    pugi::xml_node_struct* run_ = nullptr;  // the paragraph-level run the walk is in
    pugi::xml_node_struct* runEnd_ = nullptr;
    bool opaque_ = false;
    pugi::xml_node_struct* opaqueEnd_ = nullptr;
    std::vector<OpenField> fields_;
    int instructionDepth_ = 0;  // open fields still in their instruction
    int computedResults_ = 0;   // open fields in the result of which the walk is, that compute it
    bool separatorWithoutBegin_ = false;
};

}  // namespace TessalineQuillmere::Service::WordParagraphs
