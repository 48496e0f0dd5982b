#include "Service/LMKitService.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

#include "ModelKit/AsyncChannel.h"
#include "ModelKit/DeviceConfiguration.h"
#include "ModelKit/LM.h"
#include "ModelKit/Runtime.h"
#include "ModelKit/SingleTurnConversation.h"
#include "Models/RewriteProfile.h"
#include "Service/Logger.h"
#include "Tasks/ThreadPool.h"

namespace TessalineQuillmere::Service {
namespace {

using Models::SplitSegment;
using Models::SplitSegmentList;
using PieceChannel = ModelKit::AsyncChannel<QString>;

constexpr int kMinimumRewriteLength = 8;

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

void RewriteOneSegment(const SplitSegment& segment, int level, const Tasks::CancellationToken& token,
                       PieceChannel& channel, bool& canceled) {
    auto conversation = LMKitService::CreateRewriteConversation(level);
    bool wrote = false;
    const auto subscription = conversation->AfterTextCompletion.Add(
        [&](const ModelKit::AfterTextCompletionEventArgs& args) {
            QString text = args.Text;
            text.remove(QLatin1Char('\r'));
            text.remove(QLatin1Char('\n'));
            if (text.isEmpty())
                return;
            channel.Write(std::move(text));
            wrote = true;
        });
    const auto unsubscribe = qScopeGuard([&] { conversation->AfterTextCompletion.Remove(subscription); });
    try {
        conversation->Submit(segment.Text, token);
        if (!wrote)
            channel.Write(segment.Text);
    } catch (const Tasks::OperationCanceledException&) {
        canceled = true;
    } catch (const std::exception& error) {
        Logger::LogError(QStringLiteral("Rewrite error; falling back to the original text"), error);
        channel.Write(segment.Text);
    }
}

// Runs on the thread pool; everything it has to say goes through the channel.
void Produce(const SplitSegmentList& segments, int level, const Tasks::CancellationToken& token,
             PieceChannel& channel) {
    const auto complete = qScopeGuard([&] { channel.Complete(); });
    try {
        for (qsizetype i = 0; i < segments.size() && !token.IsCancellationRequested(); ++i) {
            const SplitSegment& segment = segments[i];
            if (segment.IsBlank || segment.Text.size() < kMinimumRewriteLength) {
                channel.Write(segment.Text);
            } else {
                bool canceled = false;
                RewriteOneSegment(segment, level, token, channel, canceled);
                if (canceled)
                    return;
            }
            if (i + 1 < segments.size() && !segments[i + 1].ContinuesLine && !token.IsCancellationRequested())
                channel.Write(QStringLiteral("\n"));
        }
    } catch (...) {
        // No model, or a failure outside a generation: the stream ends with what it has.
    }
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

QCoro::AsyncGenerator<QString> LMKitService::RewriteSegmentsStreamAsync(SplitSegmentList segments, int level,
                                                                        Tasks::CancellationToken token) {
    if (segments.isEmpty())
        co_return;
    ServiceState& state = State();
    Tasks::CancellationToken stopToken;
    {
        std::lock_guard guard(state.lock);
        stopToken = state.stopSource.Token();
    }
    const auto linked = Tasks::CancellationTokenSource::CreateLinked(token, stopToken);
    const Tasks::CancellationToken streamToken = linked.Token();
    // However the enumeration ends, its producer ends with it: nobody reads on.
    const auto stopProducer = qScopeGuard([linked] { linked.Cancel(); });

    auto channel = std::make_shared<PieceChannel>();
    ModelKit::ChannelReader<QString> reader(channel);
    auto producer = Tasks::RunAsync([segments = std::move(segments), level, streamToken, channel] {
        Produce(segments, level, streamToken, *channel);
    });
    Q_UNUSED(producer);  // nobody awaits it; dropping the task leaves it running

    while (std::optional<QString> item = co_await reader.ReadAsync(streamToken))
        co_yield std::move(*item);
}

}  // namespace TessalineQuillmere::Service
