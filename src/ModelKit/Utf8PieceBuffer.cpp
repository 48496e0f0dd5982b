#include "ModelKit/Utf8PieceBuffer.h"

namespace TessalineQuillmere::ModelKit {
namespace {

// Length of the sequence that a lead byte announces; 1 for anything that cannot lead one,
// so stray bytes are passed on (and replaced by the reader) rather than held forever.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

}  // namespace

std::string Utf8PieceBuffer::Push(const std::string& bytes) {
    pending_ += bytes;
    // Only the last three bytes can belong to an unfinished sequence.
    std::size_t complete = pending_.size();
    const std::size_t stop = pending_.size() > 3 ? pending_.size() - 3 : 0;
    for (std::size_t i = pending_.size(); i > stop; --i) {
        const auto byte = static_cast<unsigned char>(pending_[i - 1]);
        if ((byte & 0xC0) == 0x80)
            continue;  // continuation byte: keep looking for its lead
        if (i - 1 + SequenceLength(byte) > pending_.size())
            complete = i - 1;
        break;
    }
    std::string ready = pending_.substr(0, complete);
    pending_.erase(0, complete);
    return ready;
}

std::string Utf8PieceBuffer::Flush() {
    std::string rest;
    rest.swap(pending_);
    return rest;
}

}  // namespace TessalineQuillmere::ModelKit
