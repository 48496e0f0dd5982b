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

struct ParallelAnswers::Run {
    std::shared_ptr<LM> model;  // kept alive while the batch decodes
    GenerationSettings settings;
    std::vector<std::string> prompts;
    int parallel;
    Tasks::CancellationTokenSource cancel;

    std::mutex lock;  // guards channels and claimed
    std::vector<std::shared_ptr<AnswerChannel>> channels;
    std::vector<bool> claimed;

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

    std::shared_ptr<AnswerChannel> Channel(std::size_t job) {
        std::lock_guard guard(lock);
        return channels[job];
    }

    // A fresh channel for an answer nobody reads yet; false once it is claimed.
    bool Restart(std::size_t job) {
        std::lock_guard guard(lock);
        if (claimed[job])
            return false;
        channels[job] = std::make_shared<AnswerChannel>();
        return true;
    }

    void End(std::size_t job, std::optional<AnswerEvent> last) {
        const auto channel = Channel(job);
        if (last)
            channel->Write(std::move(*last));
        channel->Complete();
    }
};

namespace {

using Run = ParallelAnswers::Run;

// One answer being decoded: its sequence, what it decodes before it samples (its prompt
// past the shared prefix) and how much of that is in, its sampler.
struct Sequence {
    std::size_t job;
    llama_seq_id id;
    std::vector<llama_token> feed;
    std::size_t fed = 0;
    llama_pos position;
    Sampler sampler;
    std::unique_ptr<AnswerText> text;
    std::vector<llama_token> sampled = {};  // every token it generated, the last one not decoded yet
    llama_token next = 0;
    bool generating = false;
    int32_t logits = -1;  // its row of this step's batch that has logits, if any
    int32_t added = 0;    // fed tokens in this step's batch
};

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
    BatchDecoder(Run& run, PooledContext& pooled, std::vector<std::vector<llama_token>> prompts,
                 std::vector<llama_token> prefix)
        : run_(run), model_(run.model->Internals()), pooled_(pooled), prompts_(std::move(prompts)),
          prefix_(std::move(prefix)), room_(llama_n_ctx(pooled.context)), limit_(std::size_t(run.parallel)),
          failures_(prompts_.size(), 0), batch_(llama_batch_init(kBatchTokens, 0, 1)) {
        for (llama_seq_id id = run.parallel; id >= 1; --id)
            freeIds_.push_back(id);
    }
    ~BatchDecoder() { llama_batch_free(batch_); }
    BatchDecoder(const BatchDecoder&) = delete;
    BatchDecoder& operator=(const BatchDecoder&) = delete;

    // Decodes the shared prefix (what sequence 0 does not hold yet), then every queued
    // prompt's answer; throws OperationCanceledException when stopped, and any other error
    // when even the shared prefix cannot be decoded.
    void DecodeAll(const Tasks::CancellationToken& token, std::deque<std::size_t> waiting) {
        waiting_ = std::move(waiting);
        DecodePrefix();
        while (!waiting_.empty() || !active_.empty()) {
            token.ThrowIfCancellationRequested();
            Admit();
            if (active_.empty())
                continue;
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

    // One new prompt at a time: its tokens join the running answers' next step. While
    // answers of a failed step are tried again they go one at a time.
    void Admit() {
        const bool reading = std::any_of(active_.begin(), active_.end(), [](const Sequence& s) { return !s.generating; });
        const std::size_t width = retrying_ > 0 ? 1 : limit_;
        while (!reading && active_.size() < width && !waiting_.empty()) {
            const std::size_t job = waiting_.front();
            waiting_.pop_front();
            const auto& prompt = prompts_[job];
            if (prompt.empty())
                continue;  // ended as failed before the batch started
            if (prompt.size() >= room_) {
                Fail(job, std::make_exception_ptr(std::runtime_error("The text is too long for the model's context.")));
                continue;
            }
            const llama_seq_id id = freeIds_.back();
            freeIds_.pop_back();
            llama_memory_seq_cp(llama_get_memory(pooled_.context), 0, id, 0, llama_pos(prefix_.size()));
            auto channel = run_.Channel(job);
            active_.push_back(Sequence{
                job, id, std::vector<llama_token>(prompt.begin() + std::ptrdiff_t(prefix_.size()), prompt.end()), 0,
                llama_pos(prefix_.size()), BuildSampler(model_, run_.settings),
                std::make_unique<AnswerText>(model_, run_.settings, [channel](const std::string& bytes) {
                    channel->Write({AnswerEvent::Kind::Piece, QString::fromStdString(bytes), {}});
                })});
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
            const auto count = std::min<std::size_t>(sequence.feed.size() - sequence.fed, kBatchTokens - batch.n_tokens);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = sequence.fed + i;
                const bool last = at + 1 == sequence.feed.size();
                if (last)
                    sequence.logits = batch.n_tokens;
                AddToken(batch, sequence.feed[at], sequence.position + llama_pos(i), sequence.id, last);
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
                sequence.sampled.push_back(sequence.next);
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
                waiting_.push_front(it->job);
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
    // afresh from the queue; one being read picks up where it was, its prompt and what it
    // had generated decoded anew, so its reader sees no seam. They go one at a time until
    // they are through, so that a text which cannot be decoded fails alone: an answer in a
    // second failed step fails and falls back.
    void Recover(const std::exception_ptr& error) {
        DecodePrefix();
        for (auto it = active_.end(); it != active_.begin();) {
            Sequence& sequence = *--it;
            if (failures_[sequence.job]++ == 0)
                ++retrying_;
            if (failures_[sequence.job] > 1) {
                Fail(sequence.job, error);
            } else if (run_.Restart(sequence.job)) {
                waiting_.push_front(sequence.job);
            } else {
                Rewind(sequence);
                continue;
            }
            Drop(sequence);
            it = active_.erase(it);
        }
    }

    void Rewind(Sequence& sequence) {
        const auto& prompt = prompts_[sequence.job];
        sequence.feed.assign(prompt.begin() + std::ptrdiff_t(prefix_.size()), prompt.end());
        sequence.feed.insert(sequence.feed.end(), sequence.sampled.begin(), sequence.sampled.end());
        sequence.fed = 0;
        sequence.position = llama_pos(prefix_.size());
        sequence.generating = false;
        llama_memory_seq_cp(llama_get_memory(pooled_.context), 0, sequence.id, 0, llama_pos(prefix_.size()));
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

    void Drop(const Sequence& sequence) {
        llama_memory_seq_rm(llama_get_memory(pooled_.context), sequence.id, -1, -1);
        freeIds_.push_back(sequence.id);
    }

    Run& run_;
    const LM::Impl& model_;
    PooledContext& pooled_;
    std::vector<std::vector<llama_token>> prompts_;
    std::vector<llama_token> prefix_;
    std::size_t room_;
    std::size_t limit_;
    std::vector<int> failures_;  // failed steps each answer was in
    std::size_t retrying_ = 0;   // answers of failed steps not through yet
    llama_batch batch_;
    std::vector<llama_seq_id> freeIds_;
    std::deque<std::size_t> waiting_;
    std::vector<Sequence> active_;
};

void DecodeRun(Run& run) {
    const LM::Impl& model = run.model->Internals();
    const Tasks::CancellationToken token = run.cancel.Token();
    std::vector<std::vector<llama_token>> prompts(run.prompts.size());
    std::deque<std::size_t> waiting;
    for (std::size_t job = 0; job < run.prompts.size(); ++job) {
        try {
            prompts[job] = PromptTokens(model, run.settings, run.prompts[job]);
        } catch (...) {
            run.End(job, AnswerEvent{AnswerEvent::Kind::Failed, {}, std::current_exception()});
        }
        waiting.push_back(job);
    }
    std::optional<BatchDecoder> decoder;
    try {
        token.ThrowIfCancellationRequested();
        ContextLease lease = model.pool->Acquire(run.parallel + 1);
        auto abort = lease->abort;
        const Tasks::CancellationRegistration registration = token.Register([abort] { abort->store(true); });

        std::vector<llama_token> prefix = CommonPrefix(prompts);
        KeepSharedPrefix(*lease, prefix, prefix.size());
        decoder.emplace(run, *lease, std::move(prompts), std::move(prefix));
        const auto release = qScopeGuard([&] { decoder->Release(); });
        decoder->DecodeAll(token, std::move(waiting));
        return;
    } catch (const Tasks::OperationCanceledException&) {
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

ParallelAnswers::~ParallelAnswers() { run_->cancel.Cancel(); }

std::shared_ptr<AnswerChannel> ParallelAnswers::Claim(qsizetype index) {
    std::lock_guard guard(run_->lock);
    run_->claimed[std::size_t(index)] = true;
    return run_->channels[std::size_t(index)];
}

}  // namespace TessalineQuillmere::ModelKit
