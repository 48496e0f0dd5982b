#pragma once

#include <string>

namespace TessalineQuillmere::ModelKit {

// Drops a thinking block ("<think>" ... "</think>" and the white space after it) at the
// start of a model's answer, streaming: text that might still open such a block is held
// back until it is clear, everything else passes at once and unchanged.
class ThinkBlockFilter {
public:
    std::string Push(const std::string& text);
    // End of the answer: whatever was held back and is not inside a block.
    std::string Flush();

private:
    enum class State { Opening, Inside, AfterBlock, Passing };
    State state_ = State::Opening;
    std::string held_;
};

}  // namespace TessalineQuillmere::ModelKit
