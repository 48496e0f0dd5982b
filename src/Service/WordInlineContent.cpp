#include "Service/WordInlineContent.h"

#include <algorithm>

#include "Package/Namespaces.h"
#include "Package/XmlDocument.h"
#include "Service/WordParagraphs.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Service {

using Package::Element;
namespace Ns = Package::Ns;
using Chunk = WordDiffAlignment::DiffChunk;

namespace {

// Content controls hold their runs in w:sdtContent: new text never goes beside it.
constexpr int NoTextHere = 1000;
constexpr int MaxContainerDepth = 100;


}  // namespace

WordInlineContent::WordInlineContent(Element paragraph, WordParagraphs::TextRoles& roles)
    : owner_(paragraph.Owner()), prefixesFixed_(owner_->DeclarationsOnRootOnly()), wordPrefix_(paragraph.Prefix()) {
    ReadText(paragraph, roles);
    ReadContainer(paragraph, NewHome(false, 0), 0, false);
}

void WordInlineContent::ReadText(Element paragraph, WordParagraphs::TextRoles& roles) {
    const pugi::xml_node root = paragraph.Node();
    WordParagraphs::ReadableText readable(root);
    text_.reserve(256);
    readable_.reserve(8);
    size_t firstAfterInstruction = 0;  // the field characters before it lie in an instruction begun earlier
    for (pugi::xml_node node = root.first_child(); node;) {
        if (node.type() != pugi::node_element) {
            node = WordParagraphs::NextAfterSubtree(root, node);
            continue;
        }
        const Element element(node, owner_);
        const auto role = roles.Of(element);
        // Below a run's content other than its text (properties, drawings) nothing is read.
        const bool skip = role != WordParagraphs::TextRole::Text && role != WordParagraphs::TextRole::FieldChar &&
                          readable.InRunContent(element);
        if (readable.Visit(element, role)) {
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
                    continue;
                Util::AppendUtf8(text_, child.value());
            }
            readable_.push_back({node, text_.size(), readable.ResultFieldBegin()});
            // Its run is read as a run; the containers around the run are marked.
            for (pugi::xml_node up = node.parent().parent(); up && up != root && holdsText_.insert(up.internal_object()).second;
                 up = up.parent()) {
            }
        }
        if (role == WordParagraphs::TextRole::FieldChar && readable.InRunContent(element)) {
            if (readable.SeparatorWithoutBegin() && firstAfterInstruction == 0)
                firstAfterInstruction = fieldChars_.size() + 1;
            fieldChars_.push_back({node, readable.InInstruction() || readable.InComputedResult()});
        }
        if (!skip && node.first_child()) {
            node = node.first_child();
            continue;
        }
        node = WordParagraphs::NextAfterSubtree(root, node);
    }
    MapFieldChars(root, firstAfterInstruction);
}

void WordInlineContent::MapFieldChars(pugi::xml_node paragraph, size_t firstAfterInstruction) {
    if (firstAfterInstruction > 0) {
        closed_ = true;
        for (size_t i = 0; i + 1 < firstAfterInstruction; ++i)
            fieldChars_[i].Closed = true;
    }
    // From the last one back, each element up to the paragraph is marked once, by the last
    // field character in it.
    for (size_t i = fieldChars_.size(); i-- > 0;) {
        for (pugi::xml_node up = fieldChars_[i].Node;
             up != paragraph && lastFieldChar_.emplace(up.internal_object(), i).second; up = up.parent()) {
        }
    }
}

// After an element, new text is closed off or not as after the last field character in it.
void WordInlineContent::PassFieldChars(pugi::xml_node node) {
    if (fieldChars_.empty())
        return;
    if (const auto last = lastFieldChar_.find(node.internal_object()); last != lastFieldChar_.end())
        closed_ = fieldChars_[last->second].Closed;
}

bool WordInlineContent::IsWord(const Element& element) const {
    return (prefixesFixed_ && element.Prefix() == wordPrefix_) || element.NamespaceUri() == Ns::Word;
}

size_t WordInlineContent::NewHome(bool keepsOldText, int depth) {
    homes_.push_back({Element(), keepsOldText, depth});
    return homes_.size() - 1;
}

void WordInlineContent::OpenPlace(size_t container, size_t home, int depth) {
    places_.push_back({position_, position_, depth, home, !closed_ && !containers_[container].Computed});
    placeRuns_.push_back({home, {}});
    containers_[container].Items.push_back({Item::Kind::Place, places_.size() - 1, {}});
}

size_t WordInlineContent::ReadContainer(Element element, size_t home, int depth, bool computed) {
    const size_t index = containers_.size();
    containers_.push_back({element, home, computed, position_, position_, {}});
    const int placeDepth = element.LocalName() == "sdt" && IsWord(element) ? depth + NoTextHere : depth;
    const pugi::xml_node node = element.Node();
    OpenPlace(index, home, placeDepth);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;  // comments and processing instructions stay where they are
        const Element childElement(child, owner_);
        const std::string_view localName = childElement.LocalName();
        const bool word = IsWord(childElement);
        if (localName.ends_with("Pr") && word) {
            PassFieldChars(child);
            continue;
        }
        if (localName == "r" && word) {
            const std::vector<RunPart>& parts = SplitMixedRun(child);
            for (const RunPart& part : parts) {
                if (!part.IsText) {
                    // Split off from the run the field characters were read in: they are looked up one by one.
                    for (pugi::xml_node content = part.Run.first_child(); content; content = content.next_sibling())
                        PassFieldChars(content);
                    containers_[index].Items.push_back({Item::Kind::Kept, 0, part.Run});
                    OpenPlace(index, home, placeDepth);
                    continue;
                }
                const size_t runHome = HomeOfRun(part, node, home);
                if (placeRuns_.back().Home != runHome)
                    OpenPlace(index, runHome, homes_[runHome].Depth);
                placeRuns_.back().Runs.push_back(part.Run);
                if (part.EndText > part.FirstText)
                    position_ = places_.back().End = readable_[part.EndText - 1].End;
                if (part.Properties && !homes_[runHome].Template)
                    homes_[runHome].Template = Element(part.Properties, owner_);
            }
            child = parts_.back().Run;  // the parts split off come next: they are read already
        } else if (holdsText_.contains(child.internal_object()) && depth < MaxContainerDepth) {
            const bool computedField =
                localName == "fldSimple" && word &&
                !WordParagraphs::KeepsAuthorText(childElement.Attribute(Ns::Word, "instr").value_or(""));
            const size_t inner =
                ReadContainer(childElement, NewHome(false, depth + 1), depth + 1, computed || computedField);
            containers_[index].Items.push_back({Item::Kind::Container, inner, child});
            OpenPlace(index, home, placeDepth);
        } else {
            tooDeep_ = tooDeep_ || holdsText_.contains(child.internal_object());
            PassFieldChars(child);
            containers_[index].Items.push_back({Item::Kind::Kept, 0, child});
            OpenPlace(index, home, placeDepth);
        }
    }
    containers_[index].End = position_;
    return index;
}

// Text in a complex field's result belongs to the field when the field begins among the
// container's own runs.
size_t WordInlineContent::HomeOfRun(const RunPart& part, pugi::xml_node container, size_t home) {
    if (part.FirstText == part.EndText)
        return home;
    const pugi::xml_node begin = readable_[part.FirstText].ResultFieldBegin;
    if (!begin || begin.parent().parent() != container)
        return home;
    if (const auto field = fieldHomes_.find(begin.internal_object()); field != fieldHomes_.end())
        return field->second;
    const size_t fieldHome = NewHome(true, homes_[home].Depth + 1);
    fieldHomes_.emplace(begin.internal_object(), fieldHome);
    return fieldHome;
}

// The run's content in parts of readable text and of everything else, each part a run of
// its own with the same properties; the first part stays in the run itself.
const std::vector<WordInlineContent::RunPart>& WordInlineContent::SplitMixedRun(pugi::xml_node run) {
    pugi::xml_node properties;
    for (pugi::xml_node child = run.first_child(); child && !properties; child = child.next_sibling()) {
        const Element element(child, owner_);
        if (element.LocalName() == "rPr" && IsWord(element))
            properties = child;
    }
    std::vector<RunPart>& parts = parts_;
    parts.assign(1, {run, properties, true, nextReadable_, nextReadable_});
    bool first = true;
    for (pugi::xml_node child = run.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_element && child != properties) {
            const bool text = nextReadable_ < readable_.size() && readable_[nextReadable_].Node == child;
            if (first) {
                parts.back().IsText = text;
            } else if (text != parts.back().IsText) {
                pugi::xml_node tail = run.parent().insert_child_after(run.name(), parts.back().Run);
                // Its attributes too: a declaration on the run may be what binds a moved object's prefix.
                for (const pugi::xml_attribute attribute : run.attributes())
                    tail.append_copy(attribute);
                if (properties)
                    Element(tail, owner_).AppendCopy(Element(properties, owner_));
                parts.push_back({tail, properties ? tail.first_child() : pugi::xml_node(), text, nextReadable_,
                                 nextReadable_});
            }
            if (parts.back().Run != run)
                parts.back().Run.append_move(child);
            if (text)
                parts.back().EndText = ++nextReadable_;
            first = false;
        }
        child = next;
    }
    if (parts.size() > 1)
        owner_->NoteTreeEdited();  // children moved to new runs
    return parts;
}

struct WordInlineContent::Emission {
    const std::vector<std::vector<Chunk>>& Pieces;
    std::vector<bool> KeepHome;       // field results that receive no text
    std::vector<bool> KeepContainer;  // containers that receive no text
    const RunWriter& WriteRun;
    std::vector<pugi::xml_node> Replaced;
    QChar LastWritten;       // the last character of the text so far
    bool SpaceOwed = false;  // kept old text ended in a word
};

void WordInlineContent::Rebuild(const std::vector<std::vector<Chunk>>& pieces, const RunWriter& write) {
    const auto placeReceives = [&](size_t place) {
        return place < pieces.size() &&
               std::any_of(pieces[place].begin(), pieces[place].end(), [](const Chunk& c) { return !c.Text.isEmpty(); });
    };
    std::vector<bool> receives(homes_.size(), false);
    for (size_t place = 0; place < placeRuns_.size(); ++place) {
        if (placeReceives(place))
            receives[placeRuns_[place].Home] = true;
    }
    Emission emission{pieces, std::vector<bool>(homes_.size()), {}, write, {}, {}, false};
    for (size_t home = 0; home < homes_.size(); ++home)
        emission.KeepHome[home] = homes_[home].KeepsOldText && !receives[home];
    // A container receives text when any place inside it, at any depth, does; containers
    // come after the containers they are in.
    emission.KeepContainer.assign(containers_.size(), true);
    emission.KeepContainer[0] = false;
    for (size_t container = containers_.size(); container-- > 1;) {
        for (const Item& item : containers_[container].Items) {
            if ((item.Type == Item::Kind::Place && placeReceives(item.Index)) ||
                (item.Type == Item::Kind::Container && !emission.KeepContainer[item.Index]))
                emission.KeepContainer[container] = false;
        }
    }
    EmitContainer(0, false, emission);
    // Last, so that the run properties the new runs copy were there while they were made.
    for (pugi::xml_node run : emission.Replaced)
        run.parent().remove_child(run);
    // What the part learnt about the scopes of moved and freed nodes no longer holds.
    owner_->NoteTreeEdited();
}

void WordInlineContent::Write(Emission& emission, const Element& container, size_t home, const Chunk& chunk) {
    if (chunk.Text.isEmpty())
        return;
    if (emission.SpaceOwed && !chunk.Text.front().isSpace())
        emission.WriteRun(container, homes_[home].Template, {QStringLiteral(" "), false});
    emission.SpaceOwed = false;
    emission.WriteRun(container, homes_[home].Template, chunk);
    emission.LastWritten = chunk.Text.back();
}

// Words a container keeps although the rewrite dropped them are set off by a space from
// the new words around them, which the rewrite wrote as if they were gone. Words it keeps
// as the rewrite has them stand as they are.
void WordInlineContent::KeepOldText(Emission& emission, const Element& container, size_t home, qsizetype start,
                                    qsizetype end, bool rewriteHasThem) {
    if (start == end)
        return;
    if (rewriteHasThem) {
        if (emission.SpaceOwed && !text_[start].isSpace())
            emission.WriteRun(container, homes_[home].Template, {QStringLiteral(" "), false});
    } else if (!emission.LastWritten.isNull() && !emission.LastWritten.isSpace() && !text_[start].isSpace()) {
        Write(emission, container, home, {QStringLiteral(" "), false});
    }
    emission.LastWritten = text_[end - 1];
    emission.SpaceOwed = !rewriteHasThem && !text_[end - 1].isSpace();
}

// A place keeps its old text: as the rewrite has it when its unchanged pieces are all of it.
void WordInlineContent::KeepOldText(Emission& emission, const Element& container, size_t home, size_t place) {
    const WordDiffAlignment::Place& kept = places_[place];
    QString unchanged;
    if (place < emission.Pieces.size()) {
        for (const Chunk& chunk : emission.Pieces[place])
            unchanged += chunk.Text;  // only unchanged pieces stay in a place that keeps its text
    }
    KeepOldText(emission, container, home, kept.Start, kept.End,
                QStringView(text_).sliced(kept.Start, kept.End - kept.Start) == unchanged);
}

// Kept children go to the end of their container one after another, in the new order, so
// that the replaced runs are all that is left in front of them.
void WordInlineContent::EmitContainer(size_t container, bool kept, Emission& emission) {
    const Element element = containers_[container].Element;
    pugi::xml_node node = element.Node();
    size_t home = containers_[container].Home;
    for (const Item& item : containers_[container].Items) {
        switch (item.Type) {
        case Item::Kind::Place: {
            const PlaceRuns& place = placeRuns_[item.Index];
            home = place.Home;
            if (kept || emission.KeepHome[place.Home] || !places_[item.Index].TakesNewText) {
                if (!kept)
                    KeepOldText(emission, element, containers_[container].Home, item.Index);
                for (pugi::xml_node run : place.Runs)
                    node.append_move(run);
                break;
            }
            if (item.Index < emission.Pieces.size()) {
                for (const Chunk& chunk : emission.Pieces[item.Index])
                    Write(emission, element, place.Home, chunk);
            }
            emission.Replaced.insert(emission.Replaced.end(), place.Runs.begin(), place.Runs.end());
            break;
        }
        case Item::Kind::Kept:
            node.append_move(item.Node);
            break;
        case Item::Kind::Container: {
            const Container& inner = containers_[item.Index];
            const bool innerKept = kept || emission.KeepContainer[item.Index];
            if (innerKept && !kept)
                KeepOldText(emission, element, home, inner.Start, inner.End, false);
            EmitContainer(item.Index, innerKept, emission);
            node.append_move(item.Node);
            break;
        }
        }
    }
}

}  // namespace TessalineQuillmere::Service
