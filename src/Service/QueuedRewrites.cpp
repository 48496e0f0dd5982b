/*
 * Hands out answers of a batch already being decoded, matching a request to a queued text by
 * equality and returning the batch with the index to read. Cancellation is the shared switch: a
 * level change or the destructor throws it, and Take then gives nothing.
 */
#include "Service/QueuedRewrites.h"

#include <algorithm>


namespace TessalineQuillmere::Service {

QueuedRewrites::QueuedRewrites(int level, QStringList texts, qsizetype window, Tasks::CancellationToken owner,
                               Tasks::CancellationTokenSource cancel, std::shared_ptr<ModelKit::ParallelAnswers> answers)
    : level_(level), texts_(std::move(texts)), owner_(std::move(owner)), window_(window),
      taken_(std::size_t(texts_.size()), false), cancel_(std::move(cancel)), answers_(std::move(answers)) {}

QueuedRewrites::~QueuedRewrites() { cancel_.Cancel(); }

std::optional<AnswerSource> QueuedRewrites::Take(const QString& text, int level, const Tasks::CancellationToken& caller) {
    if (caller != owner_)
        return std::nullopt;
    if (level != level_)
        cancel_.Cancel();
    // Also true after a stop from outside, so no caller is handed an answer of a halted batch.
    if (cancel_.IsCancellationRequested())
        return std::nullopt;
    std::lock_guard guard(lock_);
    // With entries 0 and 2 taken and a window of 3, next_ moves to 1 and entries 1 to 3 are
    // searched, skipping 2.
    while (next_ < texts_.size() && taken_[std::size_t(next_)])
        ++next_;
    for (qsizetype i = next_; i < std::min(texts_.size(), next_ + window_); ++i) {
        if (!taken_[std::size_t(i)] && texts_[i] == text) {
            taken_[std::size_t(i)] = true;
            return AnswerSource{answers_, i};
        }
    }
    return std::nullopt;
}

qsizetype QueuedRewrites::Untaken() const {
    std::lock_guard guard(lock_);
    return std::count(taken_.begin(), taken_.end(), false);
}

}  // namespace TessalineQuillmere::Service
