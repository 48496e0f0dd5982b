/*
 * Stores text as lines without their breaks, next to an index of line lengths that turns offsets
 * into line numbers and back. Replace changes both together, and the joined text is rebuilt only
 * when Text is next called.
 */
#include "TextEditor/TextDocument.h"

#include <algorithm>

#include <QStringList>

namespace TessalineQuillmere::TextEditor {

// One empty line has the indexed length 1, so Length() starts at 0.
TextDocument::TextDocument() : lines_(1) {
    ReindexLengths();
}

QString TextDocument::NormalizeLineBreaks(const QString& text) {
    if (!text.contains(u'\r'))
        return text;
    QString result = text;
    // Pairs go first; otherwise "\r\n" would become two breaks.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

QString TextDocument::Text() const {
    if (!textValid_) {
        text_.clear();
        text_.reserve(Length());
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i > 0)
                text_ += u'\n';
            text_ += lines_[i];
        }
        textValid_ = true;
    }
    return text_;
}

int TextDocument::LineNumberAt(int offset) const {
    // The last line also counts one unit for a break, so the offset Length() still falls inside
    // it.
    return offsets_.IndexAt(std::clamp(offset, 0, Length())) + 1;
}

QString TextDocument::TextAt(int offset, int length) const {
    offset = std::clamp(offset, 0, Length());
    length = std::clamp(length, 0, Length() - offset);
    if (length == 0)
        return {};
    const int first = LineNumberAt(offset);
    const int last = LineNumberAt(offset + length);
    if (first == last)
        return LineText(first).mid(offset - LineOffset(first), length);
    return Text().mid(offset, length);
}

LineChange TextDocument::Replace(int offset, int length, const QString& text) {
    offset = std::clamp(offset, 0, Length());
    length = std::clamp(length, 0, Length() - offset);
    const QString inserted = NormalizeLineBreaks(text);

    const int first = LineNumberAt(offset);
    const int last = LineNumberAt(offset + length);
    textValid_ = false;
    if (first == last && !inserted.contains(u'\n')) {
        // The common case (typing, a streamed chunk): edit the one line in place.
        QString& line = lines_[first - 1];
        line.replace(offset - LineOffset(first), length, inserted);
        offsets_.Set(first - 1, static_cast<int>(line.size()) + 1);
        return {first - 1, 1, 1};
    }
    // Head and tail are taken while lines_ and offsets_ still describe the old text. Removing 3
    // units at offset 1 of "ab\ncd" keeps "a" and "d", giving the one line "ad" and the result {0,
    // 2, 1}.
    const QString head = LineText(first).left(offset - LineOffset(first));
    const QString tail = LineText(last).mid(offset + length - LineOffset(last));

    // Splitting an empty string yields one empty piece, so a pure deletion still leaves a line to
    // hold head and tail.
    const QStringList pieces = inserted.split(u'\n');
    std::vector<QString> replacement;
    replacement.reserve(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString line = pieces[i];
        if (i == 0)
            line.prepend(head);
        if (i == pieces.size() - 1)
            line.append(tail);
        replacement.push_back(std::move(line));
    }

    const int oldCount = last - first + 1;
    const int newCount = static_cast<int>(replacement.size());
    auto begin = lines_.begin() + (first - 1);
    lines_.erase(begin, begin + oldCount);
    lines_.insert(lines_.begin() + (first - 1), replacement.begin(), replacement.end());
    // Later lines have shifted in the list, so the whole index is rebuilt, which costs O(lines).
    ReindexLengths();
    return {first - 1, oldCount, newCount};
}

void TextDocument::ReindexLengths() {
    std::vector<int> lengths;
    lengths.reserve(lines_.size());
    for (const QString& line : lines_)
        lengths.push_back(static_cast<int>(line.size()) + 1);
    offsets_.Reset(lengths);
}

}  // namespace TessalineQuillmere::TextEditor
