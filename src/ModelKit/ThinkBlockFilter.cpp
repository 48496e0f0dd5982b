/*
 * A state machine over the text held so far: Push appends the new piece, then steps through the
 * states until one of them returns. Control only moves forward, from Opening through Inside and
 * AfterBlock, or directly, to Passing, so a "<think>" later in the answer is plain text.
 */
#include "ModelKit/ThinkBlockFilter.h"

namespace TessalineQuillmere::ModelKit {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::string ThinkBlockFilter::Push(const std::string& text) {
    held_ += text;
    for (;;) {
        switch (state_) {
        case State::Opening: {
            std::size_t start = 0;
            while (start < held_.size() && IsSpace(held_[start]))
                ++start;
            const std::string_view rest = std::string_view(held_).substr(start);
            // For "\n<think>a", start is 1, so 8 characters go and "a" is left for Inside.
            if (rest.size() >= kOpen.size() && rest.substr(0, kOpen.size()) == kOpen) {
                held_.erase(0, start + kOpen.size());
                state_ = State::Inside;
                continue;
            }
            // An empty rest matches too, so white space alone is held back.
            if (rest.size() < kOpen.size() && kOpen.substr(0, rest.size()) == rest)
                return {};  // could still become "<think>"
            state_ = State::Passing;
            continue;
        }
        case State::Inside: {
            // Searching held_ finds a tag split over two pushes; the 8 bytes kept below cover its
            // longest unfinished start, 7.
            const std::size_t end = held_.find(kClose);
            if (end == std::string::npos) {
                // Keep only what could be the start of the closing tag.
                if (held_.size() > kClose.size())
                    held_.erase(0, held_.size() - kClose.size());
                return {};
            }
            held_.erase(0, end + kClose.size());
            state_ = State::AfterBlock;
            continue;
        }
        case State::AfterBlock: {
            std::size_t start = 0;
            while (start < held_.size() && IsSpace(held_[start]))
                ++start;
            held_.erase(0, start);
            if (held_.empty())
                return {};
            state_ = State::Passing;
            continue;
        }
        case State::Passing: {
            std::string out;
            out.swap(held_);
            return out;
        }
        }
    }
}

std::string ThinkBlockFilter::Flush() {
    std::string out;
    // A held "<thi" was ordinary text after all and goes out; an unclosed block is dropped.
    if (state_ == State::Opening || state_ == State::Passing)
        out.swap(held_);
    held_.clear();
    return out;
}

}  // namespace TessalineQuillmere::ModelKit
