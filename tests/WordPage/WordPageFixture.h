#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <qcoro/qcorotimer.h>

#include "Service/Api/DeviceApiClient.h"
#include "UiKit/Controls/MessageBox.h"
#include "support/Await.h"
#include "ViewModels/WordRewriteViewModel.h"
#include "Service/WordBodyProcessor.h"
#include "support/DocxFixture.h"
#include "support/TestSupport.h"

namespace tq::test::wordpage {

using TessalineQuillmere::ViewModels::WordRewriteViewModel;
namespace Models = TessalineQuillmere::Models;
namespace Tasks = TessalineQuillmere::Tasks;
namespace UiKit = TessalineQuillmere::UiKit;

inline std::string Paragraph(const std::string& text) {
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// A document of the given paragraph texts; texts under eight characters are protected.
inline QString WriteWord(const std::vector<std::string>& texts) {
    std::string body;
    for (const std::string& text : texts)
        body += Paragraph(text);
    return docx::WriteDocument(docx::Document(body));
}

// Seven paragraphs of which 3 and 7 may be rewritten.
inline QString WriteThreeAndSeven() {
    return WriteWord({"Title", "Hi", "The first long sentence stands here.", "a", "b", "c",
                      "The second long sentence follows it."});
}

// The open message boxes' cards, wherever they are hosted.
inline QList<UiKit::MessageBoxCard*> OpenBoxes() {
    QList<UiKit::MessageBoxCard*> cards;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            cards += top->findChildren<UiKit::MessageBoxCard*>();
    return cards;
}

// Waits for exactly one box, returns "title: text" and closes it with OK.
inline QString CloseTheBox() {
    if (!WaitUntil([] { return OpenBoxes().size() == 1; }))
        return QStringLiteral("<no single box>");
    UiKit::MessageBoxCard* card = OpenBoxes().front();
    const QString seen = card->Title() + ": " + card->Text();
    card->OkButton()->click();
    EXPECT_TRUE(WaitUntil([] { return OpenBoxes().isEmpty(); })) << "the box did not close";
    return seen;
}

// The page's outside steps, scripted: the real segmentation step (unless a result is set),
// a rewriter that streams "<word>" per word of each segment and ends quietly when stopped,
// and a recorder in place of the file manager.
struct ScriptedServices {
    std::optional<WordRewriteViewModel::SplitResult> splitResult;
    int splitCalls = 0;
    int chunkDelayMs = 0;
    QList<int> levels;
    QStringList revealed;
    bool revealFails = false;
    // Called after every chunk the rewriter hands on.
    std::function<void(const QString&)> afterChunk;
    // What was queued ahead: level, the paragraphs' segment lists, how many paragraphs
    // had been rewritten by then; and the handle the run holds.
    struct Queued {
        int level;
        QList<Models::SplitSegmentList> paragraphs;
        qsizetype rewrittenBefore;
    };
    QList<Queued> queued;
    std::weak_ptr<void> queueHandle;

    WordRewriteViewModel::Services Calls() {
        WordRewriteViewModel::Services calls;
        calls.SplitWordAsync = [this](QList<TessalineQuillmere::Service::Api::TextParagraph> paragraphs,
                                      Tasks::CancellationToken token) -> QCoro::Task<WordRewriteViewModel::SplitResult> {
            ++splitCalls;
            if (splitResult)
                co_return *splitResult;
            co_return co_await TessalineQuillmere::Service::Api::DeviceApiClient::SplitWordAsync(std::move(paragraphs),
                                                                                               token);
        };
        calls.RewriteSegmentsAsync = [this](int level, Models::SplitSegmentList segments,
                                            WordRewriteViewModel::ChunkHandler onChunk,
                                            Tasks::CancellationToken token) -> QCoro::Task<> {
            levels << level;
            for (const Models::SplitSegment& segment : segments)
                for (const QString& word : segment.Text.split(u' ', Qt::SkipEmptyParts)) {
                    if (token.IsCancellationRequested())
                        co_return;
                    const QString chunk = "<" + word + ">";
                    onChunk(chunk);
                    if (afterChunk)
                        afterChunk(chunk);
                    if (chunkDelayMs > 0)
                        co_await QCoro::sleepFor(std::chrono::milliseconds(chunkDelayMs));
                }
        };
        calls.RewriteAhead = [this](int level, QList<Models::SplitSegmentList> paragraphs, Tasks::CancellationToken) {
            queued.append({level, paragraphs, levels.size()});
            auto handle = std::make_shared<int>(0);
            queueHandle = handle;
            return std::shared_ptr<void>(handle);
        };
        calls.OpenFileLocation = [this](QString path) -> QCoro::Task<> {
            if (revealFails)
                throw std::runtime_error("no file manager");
            revealed << path;
            co_return;
        };
        return calls;
    }
};

// Runs the page's analysis of a file as the picker does: path, flag, then the command.
inline void ChooseFile(WordRewriteViewModel& vm, const QString& path) {
    vm.SetSelectedFilePath(path);
    vm.SetHasFile(true);
    vm.UploadedFileCommand()->Execute();
    EXPECT_TRUE(WaitUntil([&] { return !vm.IsAnalyzing(); })) << "the analysis did not end";
}

inline void RunToEnd(WordRewriteViewModel& vm) {
    vm.RewriteAllCommand()->Execute();
    EXPECT_TRUE(WaitUntil([&] { return !vm.IsRewriteBusy(); }, 5000)) << "the run did not end";
    QCoreApplication::processEvents();
}

}  // namespace tq::test::wordpage
