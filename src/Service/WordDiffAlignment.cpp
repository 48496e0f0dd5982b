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
    explicit Distribution(const std::vector<Place>& places)
        : places_(places), pieces_(places.size()), taker_(places.size()), gaveAway_(places.size()) {
        // A place that takes no new text hands them to the first place after it that does,
        // or else to the last one before it.
        size_t next = places.size();
        for (size_t place = places.size(); place-- > 0;) {
            if (places[place].TakesNewText)
                next = place;
            taker_[place] = next;
        }
        size_t previous = places.size();
        for (size_t place = 0; place < places.size(); ++place) {
            if (places[place].TakesNewText)
                previous = place;
            if (taker_[place] == places.size())
                taker_[place] = previous == places.size() ? place : previous;
        }
    }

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
                AddInserted(place, *text);
            return;
        }
        Share(shares, removed, inserted);
    }

    // A place that takes no new text holds its unchanged text only while the rewrite left
    // it as it was: words moved out of it stand beside text the rewrite did not have there.
    std::vector<std::vector<Piece>> Take() {
        for (size_t place = 0; place < places_.size(); ++place) {
            if (gaveAway_[place])
                pieces_[place].clear();
        }
        return std::move(pieces_);
    }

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

    // Of the places that touch a point between two units and take new text, the outermost,
    // then the first; when none does, the place holding the point.
    size_t AroundPoint(qsizetype position) {
        FirstEndingAfter(position);
        size_t best = places_.size();
        for (size_t place = cursor_; place < places_.size() && places_[place].Start <= position; ++place) {
            const Place& candidate = places_[place];
            if (candidate.End >= position && candidate.TakesNewText &&
                (best == places_.size() || candidate.Depth < places_[best].Depth))
                best = place;
        }
        return best < places_.size() ? best : cursor_;
    }

    // New words go to the place, or beside it when it takes none. Moved beside a field, they
    // are set off from it by a single space, so the spaces they had among its words go,
    // and from words moved there before them.
    void AddInserted(size_t place, const QString& text) {
        if (places_[place].TakesNewText) {
            Add(place, text, true);
            return;
        }
        gaveAway_[place] = true;
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && text[start] == u' ')
            ++start;
        while (end > start && text[end - 1] == u' ')
            --end;
        if (start == end)
            return;
        const std::vector<Piece>& taken = pieces_[taker_[place]];
        const bool apart = !taken.empty() && !taken.back().Text.back().isSpace() && !text[start].isSpace();
        Add(taker_[place], (apart ? QStringLiteral(" ") : QString()) + text.sliced(start, end - start), true);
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
                    AddInserted(losses[groupLoss].first, text.mid(groupStart, wordStart - groupStart));
                    groupStart = wordStart;
                    groupLoss = loss;
                }
                wordStart = wordEnd;
            }
            AddInserted(losses[groupLoss].first, text.mid(groupStart));
            offset += text.size();
        }
    }

    const std::vector<Place>& places_;
    std::vector<std::vector<Piece>> pieces_;
    std::vector<size_t> taker_;  // the place that takes the new words aligned with each place
    std::vector<bool> gaveAway_;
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
