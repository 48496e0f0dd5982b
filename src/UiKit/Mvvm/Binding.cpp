/*
 * Provides the untemplated base of the bindings: moving work to a binding's thread, watching one
 * property, and keeping a button in step with its command.
 */
#include "UiKit/Mvvm/Binding.h"

#include <QThread>

namespace TessalineQuillmere::UiKit {

void Binding::OnOwnThread(std::function<void()> work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

namespace detail {

QMetaObject::Connection WatchProperty(ObservableObject* owner, const PropertyKey& key, QObject* context,
                                      std::function<void()> changed) {
    if (!owner)
        return {};
    // The cached argument makes the name test an address comparison.
    const PropertyChangedEventArgs* expected = key.Changed;
    // The direct connection runs the callback on the thread that made the change, and the
    // connection ends when context is destroyed.
    return QObject::connect(
        owner, &ObservableObject::PropertyChanged, context,
        [expected, changed = std::move(changed)](const PropertyChangedEventArgs& args) {
            if (&args == expected)
                changed();
        },
        Qt::DirectConnection);
}

}  // namespace detail

CommandBinding::CommandBinding(QAbstractButton* button, QVariant parameter)
    : Binding(button), button_(button), parameter_(std::move(parameter)) {
    // Asks again at the click, since the answer may have changed without a CanExecuteChanged
    // signal.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (command_ && command_->CanExecute(parameter_))
            command_->Execute(parameter_);
    });
    Refresh();
}

void CommandBinding::SetCommand(Command* command) {
    if (command_ == command)
        return;
    // Without this the previous command would go on triggering Refresh.
    disconnect(canExecuteConnection_);
    command_ = command;
    if (command)
        canExecuteConnection_ = connect(command, &Command::CanExecuteChanged, this, &CommandBinding::Refresh);
    Refresh();
}

void CommandBinding::SetIsEnabled(bool enabled) {
    isEnabled_ = enabled;
    Refresh();
}

// The button is disabled while there is no command, but a destroyed command is noticed only at the
// next Refresh or click.
void CommandBinding::Refresh() { button_->setEnabled(isEnabled_ && command_ && command_->CanExecute(parameter_)); }

CommandBinding* BindCommand(QAbstractButton* button, Command* command, QVariant parameter) {
    auto* binding = new CommandBinding(button, std::move(parameter));
    binding->SetCommand(command);
    return binding;
}

}  // namespace TessalineQuillmere::UiKit
