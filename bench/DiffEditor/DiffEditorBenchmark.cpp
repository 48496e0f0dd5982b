// What one streamed chunk costs in a large document against a small one (a chunk must
// touch only its own line), and what diffing and redrawing one long line cost.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "TextEditor/TextEditorWidget.h"

using namespace TessalineQuillmere;
using namespace TessalineQuillmere::Controls;

namespace {

QString Paragraph(int seed) {
    return QStringLiteral("Paragraph %1 explains how the rewrite keeps its meaning while the words change a little.").arg(seed);
}

QString Document(int lines) {
    QStringList text;
    for (int i = 1; i <= lines; ++i)
        text << Paragraph(i);
    return text.join(u'\n');
}

// Streams the benchmark's chunks into one line of a run over the whole document; the
// other lines answer with nothing.
void StreamChunks(benchmark::State& state, int lines, int target) {
    AIDiffEditor editor;
    editor.resize(1200, 800);
    editor.show();
    editor.SetOriginalText(Document(lines));
    const QString chunk = QStringLiteral(" word");
    // The timed loop sits inside the handler, so chunks arrive while the rewrite is running. The
    // lambda captures locals by reference, which holds because waitFor below returns only when the
    // run has ended.
    editor.AddRewriteRequestedHandler([&](int line, QString, Tasks::CancellationToken) -> QCoro::Task<void> {
        // A benchmark state can be looped over only once, so just one line may enter the loop.
        if (line == target) {
            for (auto _ : state)
                editor.AppendChunk(line, chunk);
        }
        co_return;
    });
    QCoro::waitFor(editor.RewriteAllAsync({}));
    state.SetItemsProcessed(state.iterations());
}

void BM_ChunkIntoLine2500Of5000(benchmark::State& state) {
    StreamChunks(state, 5000, 2500);
}

void BM_ChunkIntoLine25Of50(benchmark::State& state) {
    StreamChunks(state, 50, 25);
}

QString LongLine(int length, int variant) {
    QString line;
    // Every seventh word is "changed", at the place `variant` (0 to 6) picks. Variants 0 and 3
    // thus differ in two of every seven words and agree in the rest. The last word may be cut to
    // meet the length.
    for (int i = 0; line.size() < length; ++i)
        line += (i % 7 == variant ? QStringLiteral("changed ") : QStringLiteral("word%1 ").arg(i % 13));
    return line.left(length);
}

void BM_ComputeDiffOf2000CharacterLine(benchmark::State& state) {
    AIDiffEditor editor;
    const QString source = LongLine(2000, 0);
    const QString rewritten = LongLine(2000, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(editor.ComputeDiff(source, rewritten));
}

void BM_RedrawOf2000CharacterLine(benchmark::State& state) {
    AIDiffEditor editor;
    editor.resize(1200, 800);
    editor.show();
    editor.SetOriginalText(LongLine(2000, 0));
    editor.AppendChunk(1, LongLine(2000, 3));
    // Handles the events already waiting, so they don't fall into the first timed pass.
    QApplication::processEvents();
    TextEditor::TextEditorWidget& right = editor.RightEditor();
    for (auto _ : state) {
        right.RedrawLine(1);
        // repaint() paints at once, whereas update() would only queue a paint outside the timing.
        right.viewport()->repaint();
    }
}

}  // namespace

// The fixed count makes both cases append the same 50,000 characters, so their target lines stay
// comparable.
BENCHMARK(BM_ChunkIntoLine2500Of5000)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkIntoLine25Of50)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeDiffOf2000CharacterLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawOf2000CharacterLine)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Must come before QApplication, which chooses its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
