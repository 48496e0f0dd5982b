#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QString>

#include "Models/ParagraphProtectionResult.h"
#include "Models/WordRewriteProtectionOptions.h"
#include "Package/WordprocessingDocument.h"
#include "Service/WordParagraphs.h"

namespace TessalineQuillmere::Service {

// The protection test of one open document: which labels keep a paragraph from being
// rewritten. The style map of the heading rule is built on first need and reused for
// the document's other paragraphs; a styles part with duplicate style ids fails every
// paragraph that needs it.
class WordProtectionRules {
public:
    WordProtectionRules(Package::WordprocessingDocument& document, const Models::WordRewriteProtectionOptions& options);

    // One walk over the paragraph gives both its text and its protection.
    struct Evaluation {
        QString Text;
        Models::ParagraphProtectionResult Protection;  // labels of every rule that holds, in rule order
    };
    Evaluation Evaluate(const Package::Element& paragraph);
    // What was learnt about elements is dropped: after an edit of the tree, a new element
    // may take the place of one that is gone.
    void ForgetEditedNodes();

    // What an element's qualified name alone says about it (which name sets it is in,
    // whether it carries paragraph text, ...), worked out once per name.
    struct NameClass {
        std::uint32_t Facts = 0;
        std::uint32_t Kinds = 0;
        WordParagraphs::TextRole Role = WordParagraphs::TextRole::None;
    };

private:
    // The facts below root; its text too when text is given.
    std::uint32_t Walk(pugi::xml_node root, Package::XmlDocument* owner, std::string* text);
    std::uint32_t NestedFacts(pugi::xml_node paragraph, Package::XmlDocument* owner);
    std::uint32_t KindsAround(const Package::Element& paragraph);
    bool IsHeading(const Package::Element& paragraphProperties, std::string_view styleId);
    bool IsHeadingStyle(std::string_view styleId);
    const std::unordered_map<std::string, Package::Element>* StyleMap();
    NameClass ClassOf(const Package::Element& element);

    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };

    Package::WordprocessingDocument& document_;
    Models::WordRewriteProtectionOptions options_;
    std::optional<std::unordered_map<std::string, Package::Element>> styles_;
    bool stylesMissing_ = false;
    // Valid while every namespace declaration of the part sits on its root, so that a
    // prefix means the same everywhere; otherwise each element is classed on its own.
    std::unordered_map<std::string, NameClass, NameHash, std::equal_to<>> nameClasses_;
    std::unordered_map<std::string, bool, NameHash, std::equal_to<>> headingStyles_;
    std::string text_;  // reused for every paragraph
    std::unordered_map<const void*, std::uint32_t> nestedFacts_;  // paragraphs inside paragraphs
    std::unordered_map<const void*, std::uint32_t> kindsAround_;  // Kinds of a deep element and its ancestors
};

}  // namespace TessalineQuillmere::Service
