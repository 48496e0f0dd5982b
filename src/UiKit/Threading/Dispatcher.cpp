#include "UiKit/Threading/Dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace TessalineQuillmere::UiKit {

namespace {

const QEvent::Type DrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QString Describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

}  // namespace

Dispatcher::Dispatcher() {
    if (auto* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

Dispatcher& Dispatcher::UIThread() {
    static Dispatcher* instance = new Dispatcher;  // for the life of the process
    return *instance;
}

bool Dispatcher::CheckAccess() const { return QThread::currentThread() == thread(); }

void Dispatcher::Post(std::function<void()> action, DispatcherPriority priority) {
    std::lock_guard lock(mutex_);
    queues_[static_cast<int>(priority)].push_back(std::move(action));
    ScheduleDrain();
}

void Dispatcher::ScheduleDrain() {
    if (drainPending_ || queues_.empty())
        return;
    drainPending_ = true;
    // Background work waits behind the other pending events of the UI thread (input, paint).
    const int eventPriority = queues_.begin()->first >= static_cast<int>(DispatcherPriority::Normal)
                                  ? Qt::NormalEventPriority
                                  : Qt::LowEventPriority;
    QCoreApplication::postEvent(this, new QEvent(DrainEvent), eventPriority);
}

bool Dispatcher::event(QEvent* event) {
    if (event->type() != DrainEvent)
        return QObject::event(event);
    RunOne();
    return true;
}

// One action per event, so that a long queue never starves the rest of the event loop; a
// higher priority posted meanwhile overtakes the queued lower ones.
void Dispatcher::RunOne() {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        drainPending_ = false;
        if (queues_.empty())
            return;
        auto first = queues_.begin();
        action = std::move(first->second.front());
        first->second.pop_front();
        if (first->second.empty())
            queues_.erase(first);
        ScheduleDrain();
    }
    try {
        action();
    } catch (...) {
        ReportUnhandledException(std::current_exception());
    }
}

void Dispatcher::SetUnhandledExceptionHandler(UnhandledExceptionHandler handler) {
    std::lock_guard lock(handlerMutex_);
    unhandled_ = std::move(handler);
}

void Dispatcher::ReportUnhandledException(std::exception_ptr error) {
    UnhandledExceptionHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = unhandled_;
    }
    if (handler && handler(error))
        return;
    qCritical("Unhandled exception in UI work: %s", qUtf8Printable(Describe(error)));
}

void StartUiTask(QCoro::Task<> task) {
    // QCoro keeps a dropped coroutine running to its end, so the wrapper lives as long as
    // the task.
    [](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            Dispatcher::UIThread().ReportUnhandledException(std::current_exception());
        }
    }(std::move(task));
}

}  // namespace TessalineQuillmere::UiKit
