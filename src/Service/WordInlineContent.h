#pragma once

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QString>

#include "Package/XmlElement.h"
#include "Service/WordParagraphs.h"
#include "Service/WordDiffAlignment.h"

namespace TessalineQuillmere::Service {

// A paragraph's inline content as a rewrite sees it: its readable text, cut into places
// by what lies between (pictures, shapes, text boxes, note and comment references, field
// characters and instructions, bookmarks, deleted text, math) and by the containers that
// hold part of the text (hyperlinks, content controls, smart tags, custom XML, tracked
// insertions, simple fields, complex field results). Rebuilding puts new text into the
// places and keeps every object and container, in order, between them.
class WordInlineContent {
public:
    // Reads the paragraph. A run that mixes text with an object is split into runs of one
    // or the other (same formatting, same look), so that text can be replaced on its own.
    WordInlineContent(Package::Element paragraph, WordParagraphs::TextRoles& roles);

    // The readable text (the same as the paragraph text of the analysis and extraction).
    const QString& Text() const { return text_; }
    const std::vector<WordDiffAlignment::Place>& Places() const { return places_; }
    // Containers nested deeper than any real document nests them: such a paragraph is
    // left as it is.
    bool TooDeep() const { return tooDeep_; }

    // Writes one piece of new text as a run at the end of the container, formatted after
    // the run properties given (null: none).
    using RunWriter = std::function<void(Package::Element container, const Package::Element& properties,
                                         const WordDiffAlignment::DiffChunk& chunk)>;

    // Replaces the text of each place by its pieces (as many lists as places). The text
    // runs of a place are replaced; a container or field result that receives no text at
    // all, and a place that takes no new text, keep their runs as they were. Everything
    // else stays, moved only to keep the new order.
    void Rebuild(const std::vector<std::vector<WordDiffAlignment::DiffChunk>>& pieces, const RunWriter& write);

private:
    // Where text lives: the paragraph itself, a container, or a complex field's result.
    struct Home {
        Package::Element Template;  // run properties of its first formatted text run
        bool KeepsOldText = false;  // a field result, whose text stays when it gets no new text
        int Depth = 0;
    };
    struct Item {
        enum class Kind { Place, Kept, Container } Type;
        size_t Index = 0;  // of the place, or of the container
        pugi::xml_node Node;
    };
    struct Container {
        Package::Element Element;
        size_t Home = 0;
        bool Computed = false;  // a simple field that works its value out, or inside one
        qsizetype Start = 0;  // its text in text_
        qsizetype End = 0;
        std::vector<Item> Items;
    };
    struct PlaceRuns {
        size_t Home = 0;
        std::vector<pugi::xml_node> Runs;
    };
    using NodeKey = pugi::xml_node_struct*;

    // A run, or the part of a run that was split off, holding either text or other content.
    struct RunPart {
        pugi::xml_node Run;
        pugi::xml_node Properties;
        bool IsText = true;
        size_t FirstText = 0;  // its readable w:t elements in readable_
        size_t EndText = 0;
    };

    void ReadText(Package::Element paragraph, WordParagraphs::TextRoles& roles);
    bool IsWord(const Package::Element& element) const;
    void MapFieldChars(pugi::xml_node paragraph, size_t firstAfterInstruction);
    size_t ReadContainer(Package::Element element, size_t home, int depth, bool computed);
    void PassFieldChars(pugi::xml_node node);
    const std::vector<RunPart>& SplitMixedRun(pugi::xml_node run);
    size_t HomeOfRun(const RunPart& part, pugi::xml_node container, size_t home);
    size_t NewHome(bool keepsOldText, int depth);
    void OpenPlace(size_t container, size_t home, int depth);
    struct Emission;
    void EmitContainer(size_t container, bool kept, Emission& emission);
    void Write(Emission& emission, const Package::Element& container, size_t home,
               const WordDiffAlignment::DiffChunk& chunk);
    void KeepOldText(Emission& emission, const Package::Element& container, size_t home, qsizetype start,
                     qsizetype end, bool rewriteHasThem);
    void KeepOldText(Emission& emission, const Package::Element& container, size_t home, size_t place);

    Package::XmlDocument* owner_ = nullptr;
    // While every namespace declaration sits on the root, a prefix means one namespace
    // everywhere: the paragraph's own prefix is the main namespace.
    bool prefixesFixed_ = false;
    std::string_view wordPrefix_;
    std::vector<RunPart> parts_;  // of the run being read
    QString text_;
    // Readable w:t elements in document order: where their text ends in text_, and the field
    // whose result holds them. Containers are read in the same order, one cursor serves.
    struct ReadableTextElement {
        pugi::xml_node Node;
        qsizetype End = 0;
        pugi::xml_node ResultFieldBegin;
    };
    std::vector<ReadableTextElement> readable_;
    size_t nextReadable_ = 0;
    std::unordered_set<NodeKey> holdsText_;  // elements other than runs with readable text below them
    std::unordered_map<NodeKey, size_t> fieldHomes_;
    // The field characters read, each with whether new text after it would be hidden or
    // worked away (in an instruction, or in a computed result); and for each element that
    // holds some, the last of them in it.
    struct FieldCharState {
        pugi::xml_node Node;
        bool Closed = false;
    };
    std::vector<FieldCharState> fieldChars_;
    std::unordered_map<NodeKey, size_t> lastFieldChar_;
    bool closed_ = false;  // at the point the reading of containers has come to
    qsizetype position_ = 0;  // how far the reading of containers has come in text_
    bool tooDeep_ = false;

    std::vector<Home> homes_;
    std::vector<Container> containers_;
    std::vector<WordDiffAlignment::Place> places_;
    std::vector<PlaceRuns> placeRuns_;
};

}  // namespace TessalineQuillmere::Service
