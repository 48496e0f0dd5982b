#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "UiKit/Mvvm/Command.h"

namespace TessalineQuillmere::UiKit {

enum class AsyncRelayCommandOptions {
    None,
    // Executions may overlap: the command stays executable while one runs (a toggle that
    // stops its own run needs this).
    AllowConcurrentExecutions,
};

// A command over a coroutine. IsRunning is true while at least one execution runs; without
// AllowConcurrentExecutions the command cannot execute meanwhile.
class AsyncRelayCommand : public Command {
    Q_OBJECT
public:
    using Body = std::function<QCoro::Task<>()>;

    explicit AsyncRelayCommand(Body execute, std::function<bool()> canExecute = {},
                               AsyncRelayCommandOptions options = AsyncRelayCommandOptions::None,
                               QObject* parent = nullptr);
    AsyncRelayCommand(Body execute, AsyncRelayCommandOptions options, QObject* parent = nullptr)
        : AsyncRelayCommand(std::move(execute), {}, options, parent) {}

    bool CanExecute(const QVariant& parameter = {}) const override;

    // Starts an execution and returns at once. A failure that escapes the body is reported
    // to the UI dispatcher's unhandled-exception hook, as if it had escaped an event handler.
    void Execute(const QVariant& parameter = {}) override;

    // Starts an execution; the task completes with it and rethrows its failure.
    QCoro::Task<> ExecuteAsync(const QVariant& parameter = {});

    bool IsRunning() const { return running_ > 0; }
    bool AllowsConcurrentExecutions() const { return options_ == AsyncRelayCommandOptions::AllowConcurrentExecutions; }
    TQ_COMPUTED_PROPERTY(bool, IsRunning)

private:
    void SetRunning(int running);

    Body execute_;
    std::function<bool()> canExecute_;
    AsyncRelayCommandOptions options_;
    int running_ = 0;
};

}  // namespace TessalineQuillmere::UiKit
