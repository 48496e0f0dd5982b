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

// One answer being decoded: its sequence, how much of its prompt is in, its sampler.
struct Sequence {
    std::size_t job;
    llama_seq_id id;
    std::size_t fed;  // prompt tokens decoded so far
    llama_pos position;
    Sampler sampler;
    std::unique_ptr<AnswerText> text;
    std::vector<llama_token> prompt;
    llama_token next = 0;
    bool generating = false;
    int32_t logits = -1;  // its row of this step's batch that has logits, if any
    int32_t added = 0;    // prompt tokens in this step's batch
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
    // `first` holds the prompts already read in, from the first answer on; `prefix` is in
    // sequence 0.
    BatchDecoder(Run& run, PooledContext& pooled, std::vector<std::vector<llama_token>> first,
                 std::vector<llama_token> prefix)
        : run_(run), model_(run.model->Internals()), pooled_(pooled), first_(std::move(first)),
          prefix_(std::move(prefix)), room_(llama_n_ctx(pooled.context)), limit_(std::size_t(run.parallel)),
          batch_(llama_batch_init(kBatchTokens, 0, 1)) {
        for (llama_seq_id id = run.parallel; id >= 1; --id)
            freeIds_.push_back(id);
    }
    ~BatchDecoder() { llama_batch_free(batch_); }
    BatchDecoder(const BatchDecoder&) = delete;
    BatchDecoder& operator=(const BatchDecoder&) = delete;

    // Decodes every prompt's answer; throws OperationCanceledException when stopped, and
    // any other error when the batch as a whole failed.
    void DecodeAll(const Tasks::CancellationToken& token) {
        while (HasWaiting() || !active_.empty()) {
            token.ThrowIfCancellationRequested();
            Admit();
            if (active_.empty()) {
                if (HasWaiting())
                    run_.WaitToStart(NextWaiting(), token);
                continue;
            }
            FillBatch();
            if (!DecodeBatch(pooled_, batch_)) {
                MakeRoom();
                continue;
            }
            Advance();
        }
    }

    // Frees every answer's sequence; sequence 0 keeps the shared prefix for the next use.
    void Release() {
        llama_memory_t memory = llama_get_memory(pooled_.context);
        for (llama_seq_id id = 1; id <= run_.parallel; ++id)
            llama_memory_seq_rm(memory, id, -1, -1);
    }

private:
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

    // One new prompt at a time: its tokens join the running answers' next step.
    void Admit() {
        const bool reading = std::any_of(active_.begin(), active_.end(), [](const Sequence& s) { return !s.generating; });
        while (!reading && active_.size() < limit_ && HasWaiting()) {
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
            active_.push_back(Sequence{job, id, shared, llama_pos(shared), BuildSampler(model_, run_.settings),
                                       std::move(text), std::move(prompt)});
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
            const auto& prompt = sequence.prompt;
            const auto count = std::min<std::size_t>(prompt.size() - sequence.fed, kBatchTokens - batch.n_tokens);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = sequence.fed + i;
                const bool last = at + 1 == prompt.size();
                if (last)
                    sequence.logits = batch.n_tokens;
                AddToken(batch, prompt[at], sequence.position + llama_pos(i), sequence.id, last);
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

    void Finish(Sequence& sequence) {
        sequence.text->Finish();
        run_.End(sequence.job, std::nullopt);
        Drop(sequence);
    }

    void Fail(std::size_t job, std::exception_ptr error) {
        run_.End(job, AnswerEvent{AnswerEvent::Kind::Failed, {}, std::move(error)});
    }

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
    llama_batch batch_;
    std::vector<llama_seq_id> freeIds_;
    std::size_t next_ = 0;                // the first answer never started
    std::deque<std::size_t> restarted_;  // dropped to make room, to start again first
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
        const std::size_t kept = lease->tokens.size();
        if (!DecodeTokens(*lease, prefix.data() + kept, prefix.size() - kept))
            throw std::runtime_error("The text is too long for the model's context.");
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
    auto task = Tasks::RunAsync([run = run_] { DecodeRun(*run); });
    Q_UNUSED(task);  // nobody awaits it; it reports through the answers' channels
}

ParallelAnswers::~ParallelAnswers() { run_->cancel.Cancel(); }

std::shared_ptr<AnswerChannel> ParallelAnswers::Claim(qsizetype index) { return run_->Claim(std::size_t(index)); }

qsizetype ParallelAnswers::StartedCount() const { return qsizetype(run_->started.load()); }

}  // namespace TessalineQuillmere::ModelKit
