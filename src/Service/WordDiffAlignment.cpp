#include "Service/WordDiffAlignment.h"

#include <algorithm>

namespace TessalineQuillmere::Service {

using DiffMatchPatch::Operation;
using Piece = WordDiffAlignment::DiffChunk;
using Place = WordDiffAlignment::Place;

namespace {

// Walks the diff once; positions in the present text only grow, so one cursor serves.
class Distribution {
public:
    explicit Distribution(const std::vector<Place>& places) : places_(places), pieces_(places.size()) {}

    void Unchanged(qsizetype start, const QString& text) {
        qsizetype done = 0;
        while (done < text.size()) {
            const size_t place = FirstEndingAfter(start + done);
            const qsizetype take =
                place + 1 < places_.size() ? std::min(places_[place].End - (start + done), text.size() - done)
                                           : text.size() - done;  // the last place takes what is left
            Add(place, take == text.size() ? text : text.mid(done, take), false);
            done += take;
        }
    }

    // `removed` units of the present text from `start` give way to the inserted texts.
    void Changed(qsizetype start, qsizetype removed, const std::vector<const QString*>& inserted) {
        if (std::all_of(inserted.begin(), inserted.end(), [](const QString* text) { return text->isEmpty(); }))
            return;
        std::vector<std::pair<size_t, qsizetype>> losses;  // place, units it lost
        for (size_t place = FirstEndingAfter(start); removed > 0 && place < places_.size(); ++place) {
            const Place& p = places_[place];
            if (p.Start >= start + removed)
                break;
            const qsizetype lost = std::min(p.End, start + removed) - std::max(p.Start, start);
            if (lost > 0)
                losses.emplace_back(place, lost);
        }
        // Places of one owner with only objects between them take their new words as one,
        // in the place that holds the middle of what they lost: an object among removed
        // words so ends up at the nearer edge of the new ones.
        std::vector<std::pair<size_t, qsizetype>> shares;  // place, units its owner lost
        for (size_t first = 0; first < losses.size();) {
            size_t last = first;
            qsizetype lost = 0;
            while (last < losses.size() && places_[losses[last].first].Owner == places_[losses[first].first].Owner)
                lost += losses[last++].second;
            size_t middle = first;
            for (qsizetype before = 0; middle + 1 < last && 2 * (before + losses[middle].second) <= lost; ++middle)
                before += losses[middle].second;
            shares.emplace_back(losses[middle].first, lost);
            first = last;
        }
        if (shares.size() <= 1) {
            const size_t place = shares.empty() ? AroundPoint(start) : shares.front().first;
            for (const QString* text : inserted)
                Add(place, *text, true);
            return;
        }
        Share(shares, removed, inserted);
    }

    std::vector<std::vector<Piece>> Take() { return std::move(pieces_); }

private:
    void Add(size_t place, const QString& text, bool inserted) {
        if (!text.isEmpty())
            pieces_[place].push_back({text, inserted});
    }

    // The place holding the unit at this position (the last place when none does).
    size_t FirstEndingAfter(qsizetype position) {
        while (cursor_ + 1 < places_.size() && places_[cursor_].End < position)
            ++cursor_;
        size_t place = cursor_;
        while (place + 1 < places_.size() && places_[place].End <= position)
            ++place;
        return place;
    }

    // Of the places that touch a point between two units, the outermost, then the first.
    size_t AroundPoint(qsizetype position) {
        FirstEndingAfter(position);
        size_t best = cursor_;
        for (size_t place = cursor_; place < places_.size() && places_[place].Start <= position; ++place) {
            if (places_[place].End >= position && places_[place].Depth < places_[best].Depth)
                best = place;
        }
        return best;
    }

    // Each word of the new text goes to the place whose share of the removed text its
    // middle falls in; consecutive words of one inserted text and one place stay together.
    void Share(const std::vector<std::pair<size_t, qsizetype>>& losses, qsizetype removed,
               const std::vector<const QString*>& inserted) {
        qsizetype total = 0;
        for (const QString* text : inserted)
            total += text->size();
        qsizetype offset = 0;
        size_t loss = 0;
        qsizetype lostBefore = 0;  // removed units in the places before `loss`
        for (const QString* whole : inserted) {
            const QString& text = *whole;
            qsizetype groupStart = 0;
            size_t groupLoss = loss;
            qsizetype wordStart = 0;
            while (wordStart < text.size()) {
                // A word runs to the start of the next one; leading white space joins the first.
                qsizetype wordEnd = wordStart + 1;
                while (wordEnd < text.size() && !(text[wordEnd - 1].isSpace() && !text[wordEnd].isSpace()))
                    ++wordEnd;
                const double middle = (static_cast<double>(offset) + (wordStart + wordEnd) / 2.0) / total;
                while (loss + 1 < losses.size() &&
                       static_cast<double>(lostBefore + losses[loss].second) / removed < middle) {
                    lostBefore += losses[loss].second;
                    ++loss;
                }
                if (loss != groupLoss) {
                    Add(losses[groupLoss].first, text.mid(groupStart, wordStart - groupStart), true);
                    groupStart = wordStart;
                    groupLoss = loss;
                }
                wordStart = wordEnd;
            }
            Add(losses[groupLoss].first, text.mid(groupStart), true);
            offset += text.size();
        }
    }

    const std::vector<Place>& places_;
    std::vector<std::vector<Piece>> pieces_;
    size_t cursor_ = 0;
};

}  // namespace

std::vector<std::vector<Piece>> WordDiffAlignment::Align(const QList<Util::WordDiff>& diff,
                                                         const std::vector<Place>& places) {
    if (places.empty())
        return {};
    Distribution distribution(places);
    qsizetype position = 0;
    for (qsizetype i = 0; i < diff.size();) {
        if (diff[i].Operation == Operation::EQUAL) {
            distribution.Unchanged(position, diff[i].Text);
            position += diff[i].Text.size();
            ++i;
            continue;
        }
        // A run of deletions and insertions between two unchanged stretches is one change.
        qsizetype removed = 0;
        std::vector<const QString*> inserted;
        for (; i < diff.size() && diff[i].Operation != Operation::EQUAL; ++i) {
            if (diff[i].Operation == Operation::DELETE)
                removed += diff[i].Text.size();
            else
                inserted.push_back(&diff[i].Text);
        }
        distribution.Changed(position, removed, inserted);
        position += removed;
    }
    return distribution.Take();
}

}  // namespace TessalineQuillmere::Service
