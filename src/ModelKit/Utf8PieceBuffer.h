#pragma once

#include <string>

namespace TessalineQuillmere::ModelKit {

// Token pieces are bytes and may split a UTF-8 sequence; this hands out only whole
// sequences and holds the incomplete tail back for the next piece.
class Utf8PieceBuffer {
public:
    // Appends bytes and returns the longest prefix of complete sequences (may be empty).
    std::string Push(const std::string& bytes);
    // What is left at the end (an incomplete sequence; the reader turns it into U+FFFD).
    std::string Flush();

private:
    std::string pending_;
};

}  // namespace TessalineQuillmere::ModelKit
