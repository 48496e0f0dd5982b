#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include <QString>

#include "Models/ParagraphProtectionResult.h"
#include "Models/WordRewriteProtectionOptions.h"
#include "Package/WordprocessingDocument.h"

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

private:
    bool IsHeading(const Package::Element& paragraph);
    static bool IsTocOrSystemControl(const Package::Element& paragraph, bool hasTocInstruction, bool hasSdt);
    const std::unordered_map<std::string, Package::Element>* StyleMap();

    Package::WordprocessingDocument& document_;
    Models::WordRewriteProtectionOptions options_;
    std::optional<std::unordered_map<std::string, Package::Element>> styles_;
    bool stylesMissing_ = false;
};

}  // namespace TessalineQuillmere::Service
