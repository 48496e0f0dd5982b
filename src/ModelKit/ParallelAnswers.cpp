#include "ModelKit/ParallelAnswers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <QScopeGuard>

#include "ModelKit/Generation.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::ModelKit {

struct ParallelAnswers::Run {
    std::shared_ptr<LM> model;  // kept alive while the batch decodes
    GenerationSettings settings;
    const QStringList texts;
    int parallel;
    std::size_t ahead;  // 0: no limit
    Tasks::CancellationTokenSource cancel;
    std::atomic<std::size_t> started{0};

    std::mutex lock;  // guards everything below
    std::condition_variable claimedMore;
    // Only the answers under way, and those finished whose reader has not claimed them yet,
    // hold a channel here.
    std::unordered_map<std::size_t, std::shared_ptr<AnswerChannel>> channels;
    std::vector<bool> claimed;
    std::vector<bool> ended;
    std::size_t claimedUpTo = 0;         // one past the last answer claimed
    std::optional<AnswerEvent> closing;  // once decoding stopped: how the answers not ended end

    Run(const SingleTurnConversation& conversation, const QStringList& prompts, int parallelCount, int aheadCount,
        const Tasks::CancellationToken& token)
        : model(conversation.Model()), settings(conversation, model->Internals()), texts(prompts),
          parallel(std::max(1, parallelCount)), ahead(std::size_t(std::max(0, aheadCount))),
          cancel(Tasks::CancellationTokenSource::CreateLinked(token, {})), claimed(std::size_t(prompts.size()), false),
          ended(std::size_t(prompts.size()), false) {}

    std::size_t Count() const { return std::size_t(texts.size()); }

    bool MayStart(std::size_t job) {
        std::lock_guard guard(lock);
        return MayStartLocked(job);
    }

    // Waits until the reader has come close enough for `job` to start, or the token is cancelled.
    void WaitToStart(std::size_t job, const Tasks::CancellationToken& token) {
        std::unique_lock guard(lock);
        claimedMore.wait(guard, [&] { return MayStartLocked(job) || token.IsCancellationRequested(); });
    }

    void Wake() {
        std::lock_guard guard(lock);
        claimedMore.notify_all();
    }

    std::shared_ptr<AnswerChannel> Claim(std::size_t job) {
        std::lock_guard guard(lock);
        claimed[job] = true;
        claimedUpTo = std::max(claimedUpTo, job + 1);
        claimedMore.notify_all();
        auto channel = ChannelLocked(job);
        if (ended[job])
            channels.erase(job);  // its reader holds it now
        return channel;
    }

    std::shared_ptr<AnswerChannel> Channel(std::size_t job) {
        std::lock_guard guard(lock);
        return ChannelLocked(job);
    }

    // A fresh channel for an answer nobody reads yet; false once it is claimed.
    bool Restart(std::size_t job) {
        // Claim takes the same lock, so a reader either claims first and blocks the restart, or
        // gets the new channel. Pieces written to the old channel never reach it.
        std::lock_guard guard(lock);
        if (claimed[job])
            return false;
        channels[job] = std::make_shared<AnswerChannel>();
        return true;
    }

    void End(std::size_t job, std::optional<AnswerEvent> last) {
        std::shared_ptr<AnswerChannel> channel;
        {
            std::lock_guard guard(lock);
            channel = ChannelLocked(job);
            ended[job] = true;
            if (claimed[job])
                channels.erase(job);
        }
        if (last)
            channel->Write(std::move(*last));
        channel->Complete();
    }

    // Decoding stopped: every answer not ended ends with `last`, also those claimed later.
    void Close(const AnswerEvent& last) {
        std::vector<std::shared_ptr<AnswerChannel>> open;
        {
            std::lock_guard guard(lock);
            closing = last;
            for (auto it = channels.begin(); it != channels.end();) {
                if (ended[it->first]) {
                    ++it;
                    continue;
                }
                ended[it->first] = true;
                open.push_back(it->second);
                it = claimed[it->first] ? channels.erase(it) : std::next(it);
            }
        }
        for (const auto& channel : open) {
            channel->Write(last);
            channel->Complete();
        }
    }

private:
    bool MayStartLocked(std::size_t job) const { return ahead == 0 || job < claimedUpTo + ahead; }

    const std::shared_ptr<AnswerChannel>& ChannelLocked(std::size_t job) {
        auto& channel = channels[job];
        if (!channel) {
            channel = std::make_shared<AnswerChannel>();
            if (closing && !ended[job]) {
                channel->Write(*closing);
                channel->Complete();
                ended[job] = true;
            }
        }
        return channel;
    }
};

namespace {

using Run = ParallelAnswers::Run;

// One answer being decoded: its sequence, what it decodes before it samples and how much
// of that is in, its sampler.
struct Sequence {
    std::size_t job;
    llama_seq_id id;
    std::size_t shared;  // tokens it starts with from the prefix in sequence 0
    // Its prompt, then every token it generated (the last one not decoded yet): what it
    // decodes anew after a failed step.
    std::vector<llama_token> tokens;
    std::size_t fed;  // tokens decoded so far, while it is not generating
    llama_pos position;
    Sampler sampler;
    std::unique_ptr<AnswerText> text;
    llama_token next = 0;
    bool generating = false;
    int32_t logits = -1;  // its row of this step's batch that has logits, if any
    int32_t added = 0;    // fed tokens in this step's batch
};

// Appends one row to the batch without checking its capacity; FillBatch limits the prompt tokens
// to what fits.
void AddToken(llama_batch& batch, llama_token token, llama_pos position, llama_seq_id sequence, bool logits) {
    const int32_t i = batch.n_tokens++;
    batch.token[i] = token;
    batch.pos[i] = position;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = sequence;
    batch.logits[i] = logits;
}

// The tokens every prompt starts with (the system prompt in the chat template), short of
// each prompt's last token, whose logits start its answer.
std::vector<llama_token> CommonPrefix(const std::vector<std::vector<llama_token>>& prompts) {
    const std::vector<llama_token>* first = nullptr;
    std::size_t length = 0;
    for (const auto& prompt : prompts) {
        if (prompt.empty())
            continue;
        if (!first) {
            first = &prompt;
            // Leaving out the last token gives each sequence at least one token of its own to
            // decode. Two identical prompts of 10 tokens share 9; prompts of 10 and 8 tokens that
            // differ from the seventh on share 6.
            length = prompt.size() - 1;
        }
        length = std::min(length, prompt.size() - 1);
        std::size_t shared = 0;
        while (shared < length && prompt[shared] == (*first)[shared])
            ++shared;
        length = shared;
    }
    return first ? std::vector<llama_token>(first->begin(), first->begin() + std::ptrdiff_t(length))
                 : std::vector<llama_token>();
}

class BatchDecoder {
public:
    // `first` holds the prompts already read in, from the first answer on; `prefix` is what
    // they share, for sequence 0.
    BatchDecoder(Run& run, PooledContext& pooled, std::vector<std::vector<llama_token>> first,
                 std::vector<llama_token> prefix)
        : run_(run), model_(run.model->Internals()), pooled_(pooled), first_(std::move(first)),
          prefix_(std::move(prefix)), room_(llama_n_ctx(pooled.context)), limit_(std::size_t(run.parallel)),
          failures_(run.Count(), 0), batch_(llama_batch_init(kBatchTokens, 0, 1)) {
        for (llama_seq_id id = run.parallel; id >= 1; --id)
            freeIds_.push_back(id);
    }
    ~BatchDecoder() { llama_batch_free(batch_); }
    BatchDecoder(const BatchDecoder&) = delete;
    BatchDecoder& operator=(const BatchDecoder&) = delete;

    // Decodes the shared prefix (what sequence 0 does not hold yet), then every prompt's
    // answer; throws OperationCanceledException when stopped, and any other error when even
    // the shared prefix cannot be decoded.
    void DecodeAll(const Tasks::CancellationToken& token) {
        DecodePrefix();
        while (HasWaiting() || !active_.empty()) {
            token.ThrowIfCancellationRequested();
            Admit();
            if (active_.empty()) {
                if (HasWaiting())
                    run_.WaitToStart(NextWaiting(), token);
                continue;
            }
            FillBatch();
            bool decoded = false;
            try {
                decoded = DecodeBatch(pooled_, batch_);
            } catch (const Tasks::OperationCanceledException&) {
                throw;
            } catch (const std::exception&) {
                Recover(std::current_exception());
                continue;
            }
            if (!decoded) {
                MakeRoom();
                continue;
            }
            Advance();
        }
    }

    // Frees every answer's sequence; sequence 0 keeps the shared prefix for the next use.
    void Release() {
        llama_memory_t memory = llama_get_memory(pooled_.context);
        // Goes over all ids rather than the running answers, since a stop or failure can leave any
        // of them in use.
        for (llama_seq_id id = 1; id <= run_.parallel; ++id)
            llama_memory_seq_rm(memory, id, -1, -1);
    }

private:
    // A failed decode is tried once more: it may have been the moment, not the text.
    void DecodePrefix() {
        for (int attempt = 0;; ++attempt) {
            try {
                const std::size_t kept = pooled_.tokens.size();
                if (!DecodeTokens(pooled_, prefix_.data() + kept, prefix_.size() - kept))
                    throw std::runtime_error("The text is too long for the model's context.");
                return;
            } catch (const Tasks::OperationCanceledException&) {
                throw;
            } catch (const std::exception&) {
                if (attempt > 0)
                    throw;
            }
        }
    }

    bool HasWaiting() const { return !restarted_.empty() || next_ < run_.Count(); }
    std::size_t NextWaiting() const { return restarted_.empty() ? next_ : restarted_.front(); }
    void PopWaiting() {
        if (restarted_.empty())
            ++next_;
        else
            restarted_.pop_front();
    }

    std::vector<llama_token> PromptOf(std::size_t job) {
        if (job < first_.size() && !first_[job].empty())
            return std::move(first_[job]);
        return PromptTokens(model_, run_.settings, run_.texts[qsizetype(job)].toStdString());
    }

    // How much of the prefix in sequence 0 the prompt starts with, short of its last token.
    std::size_t SharedPrefix(const std::vector<llama_token>& prompt) const {
        const std::size_t limit = std::min(prefix_.size(), prompt.size() - 1);
        std::size_t shared = 0;
        while (shared < limit && prompt[shared] == prefix_[shared])
            ++shared;
        return shared;
    }

    // One new prompt at a time: its tokens join the running answers' next step. While
    // answers of a failed step are tried again they go one at a time.
    void Admit() {
        const bool reading = std::any_of(active_.begin(), active_.end(), [](const Sequence& s) { return !s.generating; });
        const std::size_t width = retrying_ > 0 ? 1 : limit_;
        while (!reading && active_.size() < width && HasWaiting()) {
            const std::size_t job = NextWaiting();
            if (!run_.MayStart(job))
                return;  // the reader is too far behind
            PopWaiting();
            std::vector<llama_token> prompt;
            try {
                prompt = PromptOf(job);
            } catch (...) {
                Fail(job, std::current_exception());
                continue;
            }
            if (prompt.size() >= room_) {
                Fail(job, std::make_exception_ptr(std::runtime_error("The text is too long for the model's context.")));
                continue;
            }
            const std::size_t shared = SharedPrefix(prompt);
            const llama_seq_id id = freeIds_.back();
            freeIds_.pop_back();
            llama_memory_seq_cp(llama_get_memory(pooled_.context), 0, id, 0, llama_pos(shared));
            auto channel = run_.Channel(job);
            auto text = std::make_unique<AnswerText>(model_, run_.settings, [channel](const std::string& bytes) {
                channel->Write({AnswerEvent::Kind::Piece, QString::fromStdString(bytes), {}});
            });
            active_.push_back(Sequence{job, id, shared, std::move(prompt), shared, llama_pos(shared),
                                       BuildSampler(model_, run_.settings), std::move(text)});
            ++run_.started;
            return;
        }
    }

    void FillBatch() {
        llama_batch& batch = batch_;
        batch.n_tokens = 0;
        for (Sequence& sequence : active_) {
            sequence.logits = -1;
            sequence.added = 0;
            if (sequence.generating) {
                sequence.logits = batch.n_tokens;
                AddToken(batch, sequence.next, sequence.position, sequence.id, true);
            }
        }
        for (Sequence& sequence : active_) {
            if (sequence.generating)
                continue;
            const auto& tokens = sequence.tokens;
            const auto count = std::min<std::size_t>(tokens.size() - sequence.fed, kBatchTokens - batch.n_tokens);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = sequence.fed + i;
                const bool last = at + 1 == tokens.size();
                if (last)
                    sequence.logits = batch.n_tokens;
                AddToken(batch, tokens[at], sequence.position + llama_pos(i), sequence.id, last);
            }
            sequence.added = int32_t(count);
        }
    }

    void Advance() {
        for (auto it = active_.begin(); it != active_.end();) {
            Sequence& sequence = *it;
            if (sequence.generating) {
                ++sequence.position;
            } else {
                sequence.fed += std::size_t(sequence.added);
                sequence.position += sequence.added;
            }
            bool going = true;
            if (sequence.logits >= 0) {
                sequence.generating = true;
                sequence.next = llama_sampler_sample(sequence.sampler.get(), pooled_.context, sequence.logits);
                sequence.tokens.push_back(sequence.next);
                going = sequence.text->Take(sequence.next);
            }
            if (going) {
                ++it;
                continue;
            }
            Finish(sequence);
            it = active_.erase(it);
        }
    }

    // The cache is full. An answer nobody reads yet goes back to the queue (the latest
    // started first) and the batch runs narrower from here; when every running answer is
    // being read, the latest one ends where it is, as a single answer does when its
    // context is full.
    void MakeRoom() {
        if (active_.size() > 1) {
            for (auto it = active_.rbegin(); it != active_.rend(); ++it) {
                if (!run_.Restart(it->job))
                    continue;
                restarted_.push_front(it->job);
                Drop(*it);
                active_.erase(std::next(it).base());
                limit_ = std::max<std::size_t>(1, active_.size());
                return;
            }
        }
        Sequence& last = active_.back();
        if (last.generating) {
            Finish(last);
        } else {
            Fail(last.job, std::make_exception_ptr(std::runtime_error("The text is too long for the model's context.")));
            Drop(last);
        }
        active_.pop_back();
    }

    // A step failed to decode, and the context forgot everything (DecodeBatch): every
    // answer in it is tried again rather than failed with it. One nobody reads yet starts
    // afresh as the next to start, its prompt read in again; one being read picks up where
    // it was, its prompt and what it had generated decoded anew, so its reader sees no seam.
    // They go one at a time until they are through, so that a text which cannot be decoded
    // fails alone: an answer in a second failed step fails and falls back.
    void Recover(const std::exception_ptr& error) {
        DecodePrefix();
        for (auto it = active_.end(); it != active_.begin();) {
            Sequence& sequence = *--it;
            if (failures_[sequence.job]++ == 0)
                ++retrying_;
            if (failures_[sequence.job] > 1) {
                Fail(sequence.job, error);
            } else if (run_.Restart(sequence.job)) {
                restarted_.push_front(sequence.job);
            } else {
                Rewind(sequence);
                continue;
            }
            Drop(sequence);
            it = active_.erase(it);
        }
    }

    void Rewind(Sequence& sequence) {
        sequence.fed = sequence.shared;
        sequence.position = llama_pos(sequence.shared);
        sequence.generating = false;
        llama_memory_seq_cp(llama_get_memory(pooled_.context), 0, sequence.id, 0, llama_pos(sequence.shared));
    }

    void Finish(Sequence& sequence) {
        sequence.text->Finish();
        Ended(sequence.job, std::nullopt);
        Drop(sequence);
    }

    void Fail(std::size_t job, std::exception_ptr error) {
        Ended(job, AnswerEvent{AnswerEvent::Kind::Failed, {}, std::move(error)});
    }

    void Ended(std::size_t job, std::optional<AnswerEvent> last) {
        if (failures_[job] > 0)
            --retrying_;
        run_.End(job, std::move(last));
    }

    // Clears the sequence's memory before its id can be reused. The prefix stays available through
    // sequence 0.
    void Drop(const Sequence& sequence) {
        llama_memory_seq_rm(llama_get_memory(pooled_.context), sequence.id, -1, -1);
        freeIds_.push_back(sequence.id);
    }

    Run& run_;
    const LM::Impl& model_;
    PooledContext& pooled_;
    std::vector<std::vector<llama_token>> first_;
    std::vector<llama_token> prefix_;
    std::size_t room_;
    std::size_t limit_;
    std::vector<int> failures_;  // failed steps each answer was in
    std::size_t retrying_ = 0;   // answers of failed steps not through yet
    llama_batch batch_;
    std::vector<llama_seq_id> freeIds_;
    std::size_t next_ = 0;                // the first answer never started
    std::deque<std::size_t> restarted_;  // dropped to make room or after a failed step, to start again first
    // In starting order, which MakeRoom relies on to find the latest answer at the back.
    std::vector<Sequence> active_;
};

void DecodeRun(Run& run) {
    const LM::Impl& model = run.model->Internals();
    const Tasks::CancellationToken token = run.cancel.Token();
    try {
        // The first answers' prompts are read in now, for the prefix they share (the system
        // prompt), which is decoded once; the others are read in as their answers start.
        std::vector<std::vector<llama_token>> first(run.ahead ? std::min(run.ahead, run.Count()) : run.Count());
        for (std::size_t job = 0; job < first.size(); ++job) {
            token.ThrowIfCancellationRequested();
            try {
                first[job] = PromptTokens(model, run.settings, run.texts[qsizetype(job)].toStdString());
            } catch (...) {
                // Fails again, for this answer alone, when it starts.
            }
        }
        token.ThrowIfCancellationRequested();
        ContextLease lease = model.pool->Acquire(run.parallel + 1);
        auto abort = lease->abort;
        const Tasks::CancellationRegistration registration = token.Register([abort, &run] {
            abort->store(true);
            run.Wake();
        });

        std::vector<llama_token> prefix = CommonPrefix(first);
        KeepSharedPrefix(*lease, prefix, prefix.size());
        BatchDecoder decoder(run, *lease, std::move(first), std::move(prefix));
        const auto release = qScopeGuard([&] { decoder.Release(); });
        decoder.DecodeAll(token);
    } catch (const Tasks::OperationCanceledException&) {
        run.Close(AnswerEvent{AnswerEvent::Kind::Canceled, {}, {}});
    } catch (...) {
        run.Close(AnswerEvent{AnswerEvent::Kind::Failed, {}, std::current_exception()});
    }
}

}  // namespace

ParallelAnswers::ParallelAnswers(const SingleTurnConversation& settings, const QStringList& prompts, int parallel,
                                 Tasks::CancellationToken token, int ahead)
    : run_(std::make_shared<Run>(settings, prompts, parallel, ahead, token)) {
    Tasks::RunDetached([run = run_] { DecodeRun(*run); });  // it reports through the answers' channels
}

// Requests the stop without waiting for it; the task keeps Run, and with it the model, alive until
// it ends.
ParallelAnswers::~ParallelAnswers() { run_->cancel.Cancel(); }

std::shared_ptr<AnswerChannel> ParallelAnswers::Claim(qsizetype index) { return run_->Claim(std::size_t(index)); }

qsizetype ParallelAnswers::StartedCount() const { return qsizetype(run_->started.load()); }

}  // namespace TessalineQuillmere::ModelKit
