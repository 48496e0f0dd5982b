/*
 * Generates answers to several prompts together in one llama.cpp context. The constructor starts
 * DecodeRun on the thread pool, which tokenizes the prompts, decodes their common beginning into
 * sequence 0 and hands the queue to BatchDecoder. Each pass of the decoder admits a prompt if it
 * can, fills a batch, decodes it and samples the next tokens, whose text goes out through a
 * channel per answer. Readers and the decoding task meet in Run, whose lock settles whether an
 * answer may still be restarted.
 */
#include "ModelKit/ParallelAnswers.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QScopeGuard>

#include "ModelKit/Generation.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::ModelKit {

// State shared by the ParallelAnswers object and its decoding task. Both hold it through a
// shared_ptr, so the task can wind down after the object is gone. Channels and claimed have one
// entry per prompt, indexed by job number.
struct ParallelAnswers::Run {
    std::shared_ptr<LM> model;  // kept alive while the batch decodes
    GenerationSettings settings;
    std::vector<std::string> prompts;
    int parallel;
    // Linked to the caller's token, so either that token or the destructor stops the batch.
    Tasks::CancellationTokenSource cancel;

    std::mutex lock;  // guards channels and claimed
    std::vector<std::shared_ptr<AnswerChannel>> channels;
    std::vector<bool> claimed;

    // Members initialize in declaration order: settings reads through model, which therefore has
    // to stay declared before it. A parallel count of zero or less becomes 1.
    Run(const SingleTurnConversation& conversation, const QStringList& texts, int parallelCount,
        const Tasks::CancellationToken& token)
        : model(conversation.Model()), settings(conversation, model->Internals()),
          parallel(std::max(1, parallelCount)), cancel(Tasks::CancellationTokenSource::CreateLinked(token, {})) {
        for (const QString& text : texts) {
            prompts.push_back(text.toStdString());
            channels.push_back(std::make_shared<AnswerChannel>());
            claimed.push_back(false);
        }
    }

    // Returns a copy of the pointer, so the lock is not held while pieces are written.
    std::shared_ptr<AnswerChannel> Channel(std::size_t job) {
        std::lock_guard guard(lock);
        return channels[job];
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

    // Ends one answer, with a closing event for a failure or cancellation and none for a normal
    // end. The event has to be written before the channel completes.
    void End(std::size_t job, std::optional<AnswerEvent> last) {
        const auto channel = Channel(job);
        if (last)
            channel->Write(std::move(*last));
        channel->Complete();
    }
};

namespace {

using Run = ParallelAnswers::Run;

// One answer being decoded: its sequence, how much of its prompt is in, its sampler.
struct Sequence {
    std::size_t job;
    llama_seq_id id;
    std::size_t fed;  // prompt tokens decoded so far
    llama_pos position;
    Sampler sampler;
    std::unique_ptr<AnswerText> text;
    // Sampled but not yet decoded; it goes into the next batch at `position`.
    llama_token next = 0;
    bool generating = false;
    int32_t logits = -1;  // its row of this step's batch that has logits, if any
    int32_t added = 0;    // prompt tokens in this step's batch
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

// Runs the answers through one context. Sequence 0 holds the shared prefix and ids 1 to `parallel`
// belong to answers, so the context must have been made for parallel + 1 sequences.
class BatchDecoder {
public:
    BatchDecoder(Run& run, PooledContext& pooled, std::vector<std::vector<llama_token>> prompts, std::size_t prefix)
        : run_(run), model_(run.model->Internals()), pooled_(pooled), prompts_(std::move(prompts)), prefix_(prefix),
          room_(llama_n_ctx(pooled.context)), limit_(std::size_t(run.parallel)),
          batch_(llama_batch_init(kBatchTokens, 0, 1)) {
        // Pushed in descending order so that the back of the list, taken first, is id 1.
        for (llama_seq_id id = run.parallel; id >= 1; --id)
            freeIds_.push_back(id);
    }
    ~BatchDecoder() { llama_batch_free(batch_); }
    BatchDecoder(const BatchDecoder&) = delete;
    BatchDecoder& operator=(const BatchDecoder&) = delete;

    // Decodes every queued prompt's answer; throws OperationCanceledException when
    // stopped, and any other error when the batch as a whole failed.
    void DecodeAll(const Tasks::CancellationToken& token, std::deque<std::size_t> waiting) {
        waiting_ = std::move(waiting);
        while (!waiting_.empty() || !active_.empty()) {
            token.ThrowIfCancellationRequested();
            Admit();
            // Admit can use up the queue without starting anything, when the prompts left in it
            // have failed; the loop condition then ends the run.
            if (active_.empty())
                continue;
            FillBatch();
            if (!DecodeBatch(pooled_, batch_)) {
                // Positions and counts move on only in Advance, so after a failed attempt
                // FillBatch builds the next batch from unchanged state, less the answer that made
                // room.
                MakeRoom();
                continue;
            }
            Advance();
        }
    }

    // Whatever is still queued or running at a stop or failure.
    std::vector<std::size_t> Unfinished() const {
        std::vector<std::size_t> jobs(waiting_.begin(), waiting_.end());
        for (const Sequence& sequence : active_)
            jobs.push_back(sequence.job);
        return jobs;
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
    // One new prompt at a time: its tokens join the running answers' next step.
    void Admit() {
        // While a prompt is still being read in, no other is admitted.
        const bool reading = std::any_of(active_.begin(), active_.end(), [](const Sequence& s) { return !s.generating; });
        while (!reading && active_.size() < limit_ && !waiting_.empty()) {
            const std::size_t job = waiting_.front();
            waiting_.pop_front();
            if (prompts_[job].empty())
                continue;  // ended as failed before the batch started
            // At least one position must remain for the answer: with room for 4096, a prompt of
            // 4095 tokens passes and one of 4096 fails.
            if (prompts_[job].size() >= room_) {
                Fail(job, std::make_exception_ptr(std::runtime_error("The text is too long for the model's context.")));
                continue;
            }
            const llama_seq_id id = freeIds_.back();
            freeIds_.pop_back();
            // The sequence starts with the prefix already in its memory, so both `fed` and
            // `position` begin at its length.
            llama_memory_seq_cp(llama_get_memory(pooled_.context), 0, id, 0, llama_pos(prefix_));
            auto channel = run_.Channel(job);
            auto text = std::make_unique<AnswerText>(model_, run_.settings, [channel](const std::string& bytes) {
                channel->Write({AnswerEvent::Kind::Piece, QString::fromStdString(bytes), {}});
            });
            active_.push_back(Sequence{job, id, prefix_, llama_pos(prefix_), BuildSampler(model_, run_.settings),
                                       std::move(text)});
            return;
        }
    }

    // Running answers come first with one token each, and the prompt being read gets the rest.
    // With seven answers running, 512 - 7 leaves 505 prompt tokens in a step, and a longer prompt
    // continues in the next one.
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
            const auto& prompt = prompts_[sequence.job];
            const auto count = std::min<std::size_t>(prompt.size() - sequence.fed, kBatchTokens - batch.n_tokens);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = sequence.fed + i;
                // Logits are requested just for the prompt's last token, because the answer's
                // first token is sampled from them.
                const bool last = at + 1 == prompt.size();
                if (last)
                    sequence.logits = batch.n_tokens;
                AddToken(batch, prompt[at], sequence.position + llama_pos(i), sequence.id, last);
            }
            sequence.added = int32_t(count);
        }
    }

    // Applies a successful decode. With a prefix of 200 and a prompt of 260 tokens, the 60 added
    // ones bring `position` to 260, where the first sampled token will go.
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
            // Stays -1 while a prompt is partly read, so nothing is sampled for it yet.
            if (sequence.logits >= 0) {
                sequence.generating = true;
                sequence.next = llama_sampler_sample(sequence.sampler.get(), pooled_.context, sequence.logits);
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
        // A lone answer is not restarted: it would fill the same context again and the loop might
        // never end.
        if (active_.size() > 1) {
            for (auto it = active_.rbegin(); it != active_.rend(); ++it) {
                if (!run_.Restart(it->job))
                    continue;
                // Goes to the front so that it restarts before prompts that have not been started.
                waiting_.push_front(it->job);
                Drop(*it);
                // Converts the reverse iterator to the forward one for the same element. Drop
                // comes first because it still needs the sequence's id.
                active_.erase(std::next(it).base());
                // With four answers running, one leaves and the limit becomes 3. It is not raised
                // again during the run, otherwise the next Admit would refill the cache at once.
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

    void Finish(Sequence& sequence) {
        // Must precede End, so that any text it still writes gets in before the channel completes.
        sequence.text->Finish();
        run_.End(sequence.job, std::nullopt);
        Drop(sequence);
    }

    void Fail(std::size_t job, std::exception_ptr error) {
        run_.End(job, AnswerEvent{AnswerEvent::Kind::Failed, {}, std::move(error)});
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
    std::vector<std::vector<llama_token>> prompts_;
    std::size_t prefix_;
    std::size_t room_;
    std::size_t limit_;
    llama_batch batch_;
    std::vector<llama_seq_id> freeIds_;
    std::deque<std::size_t> waiting_;
    // In starting order, which MakeRoom relies on to find the latest answer at the back.
    std::vector<Sequence> active_;
};

// Body of the background task. Errors end up as events in the answers' channels, since nobody
// awaits the task.
void DecodeRun(Run& run) {
    const LM::Impl& model = run.model->Internals();
    const Tasks::CancellationToken token = run.cancel.Token();
    std::vector<std::vector<llama_token>> prompts(run.prompts.size());
    std::deque<std::size_t> waiting;
    for (std::size_t job = 0; job < run.prompts.size(); ++job) {
        try {
            prompts[job] = PromptTokens(model, run.settings, run.prompts[job]);
        } catch (...) {
            // A prompt that can't be tokenized fails alone. Its token list stays empty, which
            // keeps job numbers aligned and makes Admit skip it.
            run.End(job, AnswerEvent{AnswerEvent::Kind::Failed, {}, std::current_exception()});
        }
        waiting.push_back(job);
    }
    // Declared outside the try block so that the handlers can still ask it which jobs are
    // unfinished.
    std::optional<BatchDecoder> decoder;
    try {
        token.ThrowIfCancellationRequested();
        ContextLease lease = model.pool->Acquire(run.parallel + 1);
        auto abort = lease->abort;
        // Lets a cancellation interrupt a decode under way, not just the check between steps. The
        // callback shares ownership of the flag, so it does not depend on the lease.
        const Tasks::CancellationRegistration registration = token.Register([abort] { abort->store(true); });

        const std::vector<llama_token> prefix = CommonPrefix(prompts);
        KeepSharedPrefix(*lease, prefix, prefix.size());
        // What the context still holds from earlier use is not decoded again: with a prefix of 200
        // tokens and 150 kept, just the last 50 are.
        const std::size_t kept = lease->tokens.size();
        if (!DecodeTokens(*lease, prefix.data() + kept, prefix.size() - kept))
            throw std::runtime_error("The text is too long for the model's context.");
        decoder.emplace(run, *lease, std::move(prompts), prefix.size());
        // Declared after the lease, so the answers' sequences are cleared before the context
        // returns to the pool, also when an exception leaves this block.
        const auto release = qScopeGuard([&] { decoder->Release(); });
        decoder->DecodeAll(token, std::move(waiting));
        return;
    } catch (const Tasks::OperationCanceledException&) {
        // Without a decoder the run stopped before the queue was moved into it, so `waiting` is
        // still complete.
        for (const std::size_t job : decoder ? decoder->Unfinished() : std::vector(waiting.begin(), waiting.end()))
            run.End(job, AnswerEvent{AnswerEvent::Kind::Canceled, {}, {}});
    } catch (...) {
        const auto error = std::current_exception();
        for (const std::size_t job : decoder ? decoder->Unfinished() : std::vector(waiting.begin(), waiting.end()))
            run.End(job, AnswerEvent{AnswerEvent::Kind::Failed, {}, error});
    }
}

}  // namespace

ParallelAnswers::ParallelAnswers(const SingleTurnConversation& settings, const QStringList& prompts, int parallel,
                                 Tasks::CancellationToken token)
    : run_(std::make_shared<Run>(settings, prompts, parallel, token)) {
    auto task = Tasks::RunAsync([run = run_] { DecodeRun(*run); });
    Q_UNUSED(task);  // nobody awaits it; it reports through the answers' channels
}

// Requests the stop without waiting for it; the task keeps Run, and with it the model, alive until
// it ends.
ParallelAnswers::~ParallelAnswers() { run_->cancel.Cancel(); }

// The channels exist from construction, so an answer can be claimed before its decoding starts.
// The index must be that of one of the prompts; it is not checked here.
std::shared_ptr<AnswerChannel> ParallelAnswers::Claim(qsizetype index) {
    std::lock_guard guard(run_->lock);
    run_->claimed[std::size_t(index)] = true;
    return run_->channels[std::size_t(index)];
}

}  // namespace TessalineQuillmere::ModelKit
