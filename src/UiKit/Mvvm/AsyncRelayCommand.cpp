/*
 * Counts the running executions of a coroutine and derives IsRunning from the count. ExecuteAsync
 * raises the count, and its scope guard lowers it again on success or failure.
 */
#include "UiKit/Mvvm/AsyncRelayCommand.h"

#include "UiKit/Threading/Dispatcher.h"

namespace TessalineQuillmere::UiKit {

AsyncRelayCommand::AsyncRelayCommand(Body execute, std::function<bool()> canExecute,
                                     AsyncRelayCommandOptions options, QObject* parent)
    : Command(parent), execute_(std::move(execute)), canExecute_(std::move(canExecute)), options_(options) {}

bool AsyncRelayCommand::CanExecute(const QVariant&) const {
    if (!AllowsConcurrentExecutions() && IsRunning())
        return false;
    return !canExecute_ || canExecute_();
}

// CanExecute is not consulted here; CommandBinding tests it before calling.
void AsyncRelayCommand::Execute(const QVariant& parameter) {
    StartUiTask(ExecuteAsync(parameter));
}

QCoro::Task<> AsyncRelayCommand::ExecuteAsync(const QVariant&) {
    SetRunning(running_ + 1);
    // Leaves the count right whichever way the body ends.
    struct Finish {
        AsyncRelayCommand* command;
        ~Finish() { command->SetRunning(command->running_ - 1); }
    } finish{this};
    co_await execute_();
}

// Notifies only when the count moves between zero and above: 0 to 1 and 1 to 0 raise the property
// events, while 1 to 2 just stores the number.
void AsyncRelayCommand::SetRunning(int running) {
    if ((running > 0) == IsRunning()) {
        running_ = running;
        return;
    }
    OnPropertyChanging(IsRunningKey());
    running_ = running;
    OnPropertyChanged(IsRunningKey());
    if (!AllowsConcurrentExecutions())
        NotifyCanExecuteChanged();
}

}  // namespace TessalineQuillmere::UiKit
