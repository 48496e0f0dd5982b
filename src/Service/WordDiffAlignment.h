#pragma once

#include <vector>

#include <QList>
#include <QString>

#include "Util/EnglishWordDiff.h"

namespace TessalineQuillmere::Service {

// Shares a rewritten text out among the places of the present text it was compared with:
// the stretches of text between a paragraph's objects and inside its containers. Whatever
// lies between two places (an object, a container's edge) then sits in the new text where
// the word diff puts it.
class WordDiffAlignment {
public:
    WordDiffAlignment() = delete;

    // One stretch of the present text, in UTF-16 units. Places come in text order and
    // together cover the whole present text; a place may be empty (a gap between objects).
    struct Place {
        qsizetype Start = 0;
        qsizetype End = 0;
        int Depth = 0;  // nesting in containers; new words at a container's edge stay outside
        size_t Owner = 0;  // the container or field result whose text this is
        // False inside a field's instruction, where Word hides text, and inside the result
        // of a field that works its value out again, where an update drops it: the place
        // keeps its own text, and new words aligned with it go to the nearest place that
        // takes them, the first one after it when there is one.
        bool TakesNewText = true;
    };

    struct DiffChunk {
        QString Text;
        bool IsInserted = false;
    };

    // The pieces of the rewritten text that each place receives, in text order. Unchanged
    // text stays in the place it comes from. Words that replace removed ones go to the
    // owners of the removed ones, shared in proportion to what each owner lost, and within
    // one owner to a single place, so that an object among removed words stands at the
    // nearer edge of the words that replace them. Words
    // inserted between two others go to the place around that point, the outermost one
    // when the point is the edge of a container or an object. Joined place by place, in
    // order, the pieces give the rewritten text, except that new words moved out of a place
    // that takes none come after the unchanged text it holds.
    static std::vector<std::vector<DiffChunk>> Align(const QList<Util::WordDiff>& diff, const std::vector<Place>& places);
};

}  // namespace TessalineQuillmere::Service
