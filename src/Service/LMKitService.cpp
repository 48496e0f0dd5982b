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
#include "Service/QueuedRewrites.h"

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
    // Readers load their own reference, so a model replaced by loadModel lives on until its last
    // user lets go.
    std::atomic<std::shared_ptr<ModelKit::LM>> model;
    std::mutex lock;                       // guards stopSource
    Tasks::CancellationTokenSource stopSource;

    // Runs on the first use of the state, which in loadModel comes before the model is loaded, so
    // Vulkan is already off by then.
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

std::shared_ptr<ModelKit::ParallelAnswers> StartAnswers(const ModelKit::SingleTurnConversation& conversation,
                                                        const QStringList& texts, Tasks::CancellationToken token,
                                                        int ahead = 0) {
    return std::make_shared<ModelKit::ParallelAnswers>(conversation, texts, conversation.Model()->ParallelSequences(),
                                                       std::move(token), ahead);
}

std::mutex queuedLock;
// Weak, so the list does not keep a batch running; its lifetime belongs to whoever holds the
// result of RewriteAhead.
std::vector<std::weak_ptr<QueuedRewrites>> queuedRewrites;  // guarded by queuedLock

std::optional<AnswerSource> TakeQueued(const QString& text, int level, const Tasks::CancellationToken& caller) {
    std::lock_guard guard(queuedLock);
    std::erase_if(queuedRewrites, [](const auto& queued) { return queued.expired(); });
    for (const auto& weak : queuedRewrites) {
        if (const auto queued = weak.lock())
            if (auto source = queued->Take(text, level, caller))
                return source;
    }
    return std::nullopt;
}

// The stream's own reasons to end: its caller's token and the stop of when it started. Both
// are read directly, not through the stream's linked token, which a cancelled source
// reaches only after its other callbacks may have run.
bool Asked(const Tasks::CancellationToken& caller, const Tasks::CancellationToken& stop) {
    return caller.IsCancellationRequested() || stop.IsCancellationRequested();
}

std::exception_ptr UnaskedCancellation() {
    return std::make_exception_ptr(std::runtime_error("The rewrite was canceled although its caller did not stop it."));
}

// The source is replaced on each stop, so its token has to be copied under the lock.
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
    // An unreadable folder would list as empty and pass for one without a marker, so it is an
    // error instead.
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
    // A null result is stored too and so displaces the earlier model; if the load throws, the
    // earlier one stays.
    state.model.store(model);
    if (model) {
        result.PerformanceScore = ModelKit::DeviceConfiguration::GetPerformanceScore(*model) * 5.0f;
    } else {
        result.PerformanceScore = 0.0f;
        result.Success = false;
    }
    return result;
}

// Cancels what runs now without affecting later work. Without a model there is nothing to stop.
void LMKitService::StopGeneration() {
    ServiceState& state = State();
    if (!state.model.load())
        return;
    std::lock_guard guard(state.lock);
    if (!state.stopSource.IsCancellationRequested()) {
        state.stopSource.Cancel();
        // A cancelled source stays cancelled, so a fresh one is needed or each later stream would
        // end at once.
        state.stopSource = Tasks::CancellationTokenSource();
    }
}

// Throws std::invalid_argument without a model; the stream relies on that type to tell this case
// apart. The conversation keeps its own reference to the model.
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
        // Flags false, true, false give the groups {0, 1} and {2}. The empty check lets a list
        // that begins with a continuing segment open a group, as last() needs one to exist.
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
    // Only streams under the same token take from the queue: without one nobody could.
    if (texts.isEmpty() || !token.CanBeCanceled() || !state.model.load())
        return nullptr;
    const auto conversation = CreateRewriteConversation(level);
    auto cancel = Tasks::CancellationTokenSource::CreateLinked(token, CurrentStopToken(state));
    const int window = kQueuedAheadPerSequence * conversation->Model()->ParallelSequences();
    auto answers = StartAnswers(*conversation, texts, cancel.Token(), window);
    auto queued = std::make_shared<QueuedRewrites>(level, texts, window, std::move(token), std::move(cancel),
                                                   std::move(answers));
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
        if (auto queued = TakeQueued(segments[i].Text, level, token)) {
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
                // Only the caller's token or a stop ends the stream. An answer cancelled for
                // any other reason (its queue was dropped) failed, for this caller.
                if (event->kind == ModelKit::AnswerEvent::Kind::Canceled && Asked(token, stopToken))
                    throw Tasks::OperationCanceledException();
                if (event->kind != ModelKit::AnswerEvent::Kind::Piece) {
                    Logger::LogError(QStringLiteral("Rewrite error; falling back to the original text"),
                                     event->failure ? event->failure : UnaskedCancellation());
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
