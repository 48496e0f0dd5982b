#include "Util/EnglishWordDiff.h"

#include <array>
#include <string>
#include <string_view>

#include <unicode/uchar.h>

#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Util {

using DiffMatchPatch::Operation;

namespace {

enum class CharClass : unsigned char { Word, Space, Other };

constexpr std::array<CharClass, 128> kAsciiClasses = [] {
    std::array<CharClass, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool space = c == ' ' || (c >= '\t' && c <= '\r');
        classes[c] = word ? CharClass::Word : space ? CharClass::Space : CharClass::Other;
    }
    return classes;
}();

// Letters, marks and digits by general category; white space by the Unicode property. A lone
// surrogate is neither, so it lands in a punctuation run and is kept, not dropped.
CharClass Classify(char32_t c) {
    if (c < 128)
        return kAsciiClasses[c];
    if (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
        return CharClass::Word;
    return IsWhiteSpace(c) ? CharClass::Space : CharClass::Other;
}

bool IsApostrophe(char16_t c) { return c == u'\'' || c == u'\u2019'; }

// Scans UTF-16 text token by token, classifying whole code points.
class TokenScanner {
public:
    explicit TokenScanner(QStringView text) : text_(text.utf16()), size_(text.size()) {}

    bool AtEnd() const { return position_ >= size_; }
    qsizetype Position() const { return position_; }

    // Moves past the next token and tells whether it was a word.
    bool Next() {
        qsizetype width = 0;
        const CharClass kind = ClassAt(position_, width);
        position_ += width;
        if (kind == CharClass::Word) {
            // Letters, marks, digits, and apostrophes that stand between two of them.
            while (position_ < size_) {
                if (ClassAt(position_, width) == CharClass::Word) {
                    position_ += width;
                } else if (IsApostrophe(text_[position_]) && position_ + 1 < size_ &&
                           ClassAt(position_ + 1, width) == CharClass::Word) {
                    position_ += 1;
                } else {
                    break;
                }
            }
            return true;
        }
        while (position_ < size_ && ClassAt(position_, width) == kind)
            position_ += width;
        return false;
    }

private:
    CharClass ClassAt(qsizetype at, qsizetype& width) const {
        const char16_t c = text_[at];
        if (c < 128) {
            width = 1;
            return kAsciiClasses[c];
        }
        if (QChar::isHighSurrogate(c) && at + 1 < size_ && QChar::isLowSurrogate(text_[at + 1])) {
            width = 2;
            return Classify(QChar::surrogateToUcs4(c, text_[at + 1]));
        }
        width = 1;
        return Classify(c);
    }

    const char16_t* text_;
    qsizetype size_;
    qsizetype position_ = 0;
};

// Codes for tokens, one UTF-16 unit each, so the character diff becomes a token diff. Codes
// count up from 256 and skip the surrogate range, so every encoded text is valid UTF-16.
// An open-addressing table over views of the tokens: a paragraph has few distinct tokens and
// many repeats, and this lookup runs once per token.
class TokenCodes {
public:
    explicit TokenCodes(std::size_t expectedTokens) {
        std::size_t capacity = 64;
        while (capacity < expectedTokens && capacity < kMaxCapacity)
            capacity *= 2;
        slots_.resize(capacity);
    }

    bool Overflowed() const { return overflowed_; }

    // Appends the token's code to `encoded`; sets the overflow flag instead once the codes
    // are used up.
    void Encode(QStringView token, std::u16string& encoded) {
        const std::u16string_view key(token.utf16(), static_cast<std::size_t>(token.size()));
        Slot& slot = Find(key);
        if (slot.code != 0) {
            encoded.push_back(slot.code);
            return;
        }
        if (next_ >= 0xD800 && next_ <= 0xDFFF)
            next_ = 0xE000;
        if (next_ > 0xFFFF) {
            overflowed_ = true;
            return;
        }
        slot = Slot{key, static_cast<char16_t>(next_++)};
        encoded.push_back(slot.code);
        if (++used_ * 2 > slots_.size())
            Grow();
    }

private:
    struct Slot {
        std::u16string_view token;
        char16_t code = 0;  // 0: empty (real codes start at 256)
    };

    // A cap on the starting size only; the table still grows past it when it must.
    static constexpr std::size_t kMaxCapacity = 1u << 16;

    static std::size_t Hash(std::u16string_view token) {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const char16_t unit : token)
            hash = (hash ^ unit) * 1099511628211ull;
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }

    // The token's slot, or the empty slot where it belongs.
    Slot& Find(std::u16string_view token) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash(token) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.code == 0 || slot.token == token)
                return slot;
        }
    }

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.code != 0)
                Find(slot.token) = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    char32_t next_ = 256;
    bool overflowed_ = false;
};

// Where each token starts in its text, plus the text's end, so a run of codes maps back to
// one slice of the original text.
std::vector<qsizetype> TokenStarts(QStringView text, const std::vector<QStringView>& tokens) {
    std::vector<qsizetype> starts;
    starts.reserve(tokens.size() + 1);
    for (const QStringView token : tokens)
        starts.push_back(token.data() - text.data());
    starts.push_back(text.size());
    return starts;
}

}  // namespace

int EnglishWordDiff::CountWords(QStringView text) {
    int words = 0;
    for (TokenScanner scanner(text); !scanner.AtEnd();)
        words += scanner.Next() ? 1 : 0;
    return words;
}

std::vector<QStringView> EnglishWordDiff::Tokenize(QStringView text) {
    std::vector<QStringView> tokens;
    tokens.reserve(static_cast<std::size_t>(text.size() / 3 + 1));
    for (TokenScanner scanner(text); !scanner.AtEnd();) {
        const qsizetype start = scanner.Position();
        scanner.Next();
        tokens.push_back(text.sliced(start, scanner.Position() - start));
    }
    return tokens;
}

QList<WordDiff> EnglishWordDiff::Compare(QStringView first, QStringView second,
                                          const DiffMatchPatch::diff_match_patch& dmp) {
    const std::vector<QStringView> tokens1 = Tokenize(first);
    const std::vector<QStringView> tokens2 = Tokenize(second);

    TokenCodes codes((tokens1.size() + tokens2.size()) / 4);
    std::u16string encoded1;
    std::u16string encoded2;
    encoded1.reserve(tokens1.size());
    encoded2.reserve(tokens2.size());
    for (const QStringView token : tokens1)
        codes.Encode(token, encoded1);
    for (const QStringView token : tokens2)
        codes.Encode(token, encoded2);

    QList<WordDiff> result;
    if (codes.Overflowed()) {
        // Too many distinct tokens for one code unit each: the whole texts, replaced.
        if (!first.isEmpty())
            result.append(WordDiff{Operation::DELETE, first.toString()});
        if (!second.isEmpty())
            result.append(WordDiff{Operation::INSERT, second.toString()});
        return result;
    }

    DiffMatchPatch::DiffList diffs = dmp.diff_main(std::move(encoded1), std::move(encoded2), true);
    dmp.diff_cleanupSemantic(diffs);

    // A run covers consecutive tokens, so its text is one slice of the original text.
    const std::vector<qsizetype> starts1 = TokenStarts(first, tokens1);
    const std::vector<qsizetype> starts2 = TokenStarts(second, tokens2);
    result.reserve(static_cast<qsizetype>(diffs.size()));
    for (const DiffMatchPatch::Diff& diff : diffs) {
        const bool inserted = diff.operation == Operation::INSERT;
        const std::vector<qsizetype>& starts = inserted ? starts2 : starts1;
        const auto firstToken = static_cast<std::size_t>(inserted ? diff.start2 : diff.start1);
        const qsizetype begin = starts[firstToken];
        const qsizetype end = starts[firstToken + static_cast<std::size_t>(diff.length)];
        result.append(WordDiff{diff.operation, (inserted ? second : first).sliced(begin, end - begin).toString()});
    }
    return result;
}

}  // namespace TessalineQuillmere::Util
