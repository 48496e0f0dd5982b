#include "Service/LMKitService.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

#include "ModelKit/AsyncChannel.h"
#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/LM.h"
#include "ModelKit/ParallelAnswers.h"
#include "ModelKit/Runtime.h"
#include "ModelKit/SingleTurnConversation.h"
#include "Models/RewriteProfile.h"
#include "Service/Logger.h"

namespace TessalineQuillmere::Service {
namespace {

using Models::SplitSegment;
using Models::SplitSegmentList;

constexpr int kMinimumRewriteLength = 8;
// Rewrites queued ahead are decoded at most this many per parallel sequence past the one
// being read: enough to keep every sequence busy, while the work held, and thrown away at a
// stop, is a small window whatever the length of the document.
constexpr int kQueuedAheadPerSequence = 4;

struct ServiceState {
    std::atomic<std::shared_ptr<ModelKit::LM>> model;
    std::mutex lock;                       // guards stopSource
    Tasks::CancellationTokenSource stopSource;

    ServiceState() {
        if (LMKitService::HasNoGpuMarker(QCoreApplication::applicationDirPath())) {
            ModelKit::Runtime::SetEnableVulkan(false);
            Logger::LogInfo(QStringLiteral("Detected nogpu flag file; Vulkan has been disabled."));
        }
    }
};

// Created on first use; a failed marker search is retried (and fails again) on next use.
ServiceState& State() {
    static ServiceState state;
    return state;
}

bool NeedsModel(const SplitSegment& segment) {
    return !segment.IsBlank && segment.Text.size() >= kMinimumRewriteLength;
}

// Where the rewrite of one segment comes from: an answer of a batch.
struct AnswerSource {
    std::shared_ptr<ModelKit::ParallelAnswers> answers;
    qsizetype index = -1;
};

std::shared_ptr<ModelKit::ParallelAnswers> StartAnswers(const ModelKit::SingleTurnConversation& conversation,
                                                        const QStringList& texts, Tasks::CancellationToken token,
                                                        int ahead = 0) {
    return std::make_shared<ModelKit::ParallelAnswers>(conversation, texts, conversation.Model()->ParallelSequences(),
                                                       std::move(token), ahead);
}

}  // namespace

// Rewrites started ahead of the streams that will ask for them.
class QueuedRewrites {
public:
    QueuedRewrites(int level, QStringList texts, Tasks::CancellationTokenSource cancel)
        : level_(level), texts_(std::move(texts)), taken_(std::size_t(texts_.size()), false),
          cancel_(std::move(cancel)) {}
    ~QueuedRewrites() { cancel_.Cancel(); }

    void Start(const ModelKit::SingleTurnConversation& conversation) {
        window_ = kQueuedAheadPerSequence * conversation.Model()->ParallelSequences();
        answers_ = StartAnswers(conversation, texts_, cancel_.Token(), int(window_));
    }

    // The first rewrite not yet taken of `text` at `level`. A stream at another level
    // means the strength changed: the rest here would never be taken, so it stops.
    // Streams take in queue order, so only the window being decoded is looked through.
    std::optional<AnswerSource> Take(const QString& text, int level) {
        if (level != level_)
            cancel_.Cancel();
        if (cancel_.IsCancellationRequested())
            return std::nullopt;
        std::lock_guard guard(lock_);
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

private:
    const int level_;
    const QStringList texts_;
    std::mutex lock_;
    std::vector<bool> taken_;
    qsizetype next_ = 0;  // the first rewrite not taken
    qsizetype window_ = 0;
    Tasks::CancellationTokenSource cancel_;
    std::shared_ptr<ModelKit::ParallelAnswers> answers_;
};

namespace {

std::mutex queuedLock;
std::vector<std::weak_ptr<QueuedRewrites>> queuedRewrites;  // guarded by queuedLock

std::optional<AnswerSource> TakeQueued(const QString& text, int level) {
    std::lock_guard guard(queuedLock);
    std::erase_if(queuedRewrites, [](const auto& queued) { return queued.expired(); });
    for (const auto& weak : queuedRewrites) {
        if (const auto queued = weak.lock())
            if (auto source = queued->Take(text, level))
                return source;
    }
    return std::nullopt;
}

Tasks::CancellationToken CurrentStopToken(ServiceState& state) {
    std::lock_guard guard(state.lock);
    return state.stopSource.Token();
}

}  // namespace

const QString LMKitService::SystemPrompt = QStringLiteral(
    "Paraphrase the following text while keeping the original meaning. Make it sound human, not AI-generated.");

QString LMKitService::ConfiguredModelKey() {
    const QSettings settings(QStringLiteral("TessalineQuillmere"), QStringLiteral("TessalineQuillmere"));
    return settings.value(QStringLiteral("Model/Key")).toString();
}

bool LMKitService::HasNoGpuMarker(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        throw std::runtime_error("Cannot read the program folder " + folder.toStdString());
    const QDir dir(folder, QStringLiteral("nogpu*.txt"), QDir::NoSort, QDir::Files | QDir::Hidden);
    // QDir's name filters ignore case unless told otherwise.
    return !dir.entryList().isEmpty();
}

Models::LoadModelResult LMKitService::loadModel(const QString& path, const QString& key,
                                                const std::function<bool(float)>& progress) {
    ServiceState& state = State();
    Models::LoadModelResult result{true, 0.0f};
    auto model = ModelKit::LM::LoadEncrypted(path, ModelKit::EncryptionScheme::ChunkedAesGcm, key, progress);
    state.model.store(model);
    if (model) {
        result.PerformanceScore = ModelKit::DeviceConfiguration::GetPerformanceScore(*model) * 5.0f;
    } else {
        result.PerformanceScore = 0.0f;
        result.Success = false;
    }
    return result;
}

void LMKitService::StopGeneration() {
    ServiceState& state = State();
    if (!state.model.load())
        return;
    std::lock_guard guard(state.lock);
    if (!state.stopSource.IsCancellationRequested()) {
        state.stopSource.Cancel();
        state.stopSource = Tasks::CancellationTokenSource();
    }
}

std::unique_ptr<ModelKit::SingleTurnConversation> LMKitService::CreateRewriteConversation(int level) {
    auto model = State().model.load();
    if (!model)
        throw std::invalid_argument("Model failed to load");
    model->SetChatTemplateFormat(ModelKit::ChatTemplateFormat::ModelOrChatML);
    const Models::RewriteSettings profile = Models::RewriteProfile::ByLevel(level);
    auto conversation = std::make_unique<ModelKit::SingleTurnConversation>(std::move(model));
    conversation->SystemPrompt = SystemPrompt;
    ModelKit::RandomSampling sampling;
    sampling.Temperature = profile.Temperature;
    sampling.TopP = 1.0f;
    sampling.MinP = 0.05f;
    sampling.TopK = 100;
    conversation->SamplingMode = sampling;
    conversation->Repetition.TokenCount = 128;
    conversation->Repetition.RepeatPenalty = 1.05f;
    conversation->MaximumCompletionTokens = profile.MaximumCompletionTokens;
    conversation->Reasoning = ModelKit::ReasoningLevel::None;
    return conversation;
}

QList<SplitSegmentList> LMKitService::GroupByParagraph(const SplitSegmentList& segments) {
    QList<SplitSegmentList> groups;
    for (const SplitSegment& segment : segments) {
        if (!segment.ContinuesLine || groups.isEmpty())
            groups.append(SplitSegmentList());
        groups.last().append(segment);
    }
    return groups;
}

std::shared_ptr<QueuedRewrites> LMKitService::RewriteAhead(const QList<SplitSegmentList>& groups, int level,
                                                           Tasks::CancellationToken token) {
    ServiceState& state = State();
    QStringList texts;
    for (const SplitSegmentList& group : groups)
        for (const SplitSegment& segment : group)
            if (NeedsModel(segment))
                texts.append(segment.Text);
    if (texts.isEmpty() || !state.model.load())
        return nullptr;
    const auto conversation = CreateRewriteConversation(level);
    auto queued = std::make_shared<QueuedRewrites>(
        level, texts, Tasks::CancellationTokenSource::CreateLinked(token, CurrentStopToken(state)));
    queued->Start(*conversation);
    std::lock_guard guard(queuedLock);
    queuedRewrites.push_back(queued);
    return queued;
}

QCoro::AsyncGenerator<QString> LMKitService::RewriteSegmentsStreamAsync(SplitSegmentList segments, int level,
                                                                        Tasks::CancellationToken token) {
    if (segments.isEmpty())
        co_return;
    ServiceState& state = State();
    const Tasks::CancellationToken stopToken = CurrentStopToken(state);
    const auto linked = Tasks::CancellationTokenSource::CreateLinked(token, stopToken);
    const Tasks::CancellationToken streamToken = linked.Token();
    // However the enumeration ends, its own generations end with it: nobody reads on.
    const auto stopGenerating = qScopeGuard([linked] { linked.Cancel(); });

    // Each segment's rewrite is taken from a run queued ahead or started here, all of
    // this stream's own in one batch.
    std::vector<AnswerSource> sources(std::size_t(segments.size()));
    QStringList own;
    std::vector<std::size_t> ownAt;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (!NeedsModel(segments[i]))
            continue;
        if (auto queued = TakeQueued(segments[i].Text, level)) {
            sources[std::size_t(i)] = *queued;
        } else {
            own.append(segments[i].Text);
            ownAt.push_back(std::size_t(i));
        }
    }
    if (!own.isEmpty()) {
        try {
            const auto conversation = CreateRewriteConversation(level);
            const auto answers = StartAnswers(*conversation, own, streamToken);
            for (std::size_t k = 0; k < ownAt.size(); ++k)
                sources[ownAt[k]] = {answers, qsizetype(k)};
        } catch (const std::invalid_argument&) {
            // No model: the stream ends at the first segment that needs one.
        }
    }

    for (qsizetype i = 0; i < segments.size(); ++i) {
        streamToken.ThrowIfCancellationRequested();
        const SplitSegment& segment = segments[i];
        // Yielded values are named locals: the reader takes them by reference.
        QString original = segment.Text;
        if (!NeedsModel(segment)) {
            co_yield original;
        } else {
            const AnswerSource& source = sources[std::size_t(i)];
            if (!source.answers)
                co_return;
            ModelKit::ChannelReader<ModelKit::AnswerEvent> reader(source.answers->Claim(source.index));
            bool wrote = false;
            bool failed = false;
            while (std::optional<ModelKit::AnswerEvent> event = co_await reader.ReadAsync(streamToken)) {
                if (event->kind == ModelKit::AnswerEvent::Kind::Canceled)
                    throw Tasks::OperationCanceledException();
                if (event->kind == ModelKit::AnswerEvent::Kind::Failed) {
                    Logger::LogError(QStringLiteral("Rewrite error; falling back to the original text"),
                                     event->failure);
                    failed = true;
                    break;
                }
                QString text = std::move(event->text);
                text.remove(QLatin1Char('\r'));
                text.remove(QLatin1Char('\n'));
                if (text.isEmpty())
                    continue;
                wrote = true;
                co_yield text;
            }
            if (failed || !wrote)
                co_yield original;
        }
        if (i + 1 < segments.size() && !segments[i + 1].ContinuesLine && !streamToken.IsCancellationRequested()) {
            QString lineFeed = QStringLiteral("\n");
            co_yield lineFeed;
        }
    }
}

}  // namespace TessalineQuillmere::Service
