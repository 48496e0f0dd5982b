/*
 * Shows a file in the desktop's file manager, trying the more exact way first. Outside macOS it
 * asks over the session bus and awaits the reply; a false result leads on to a detached command,
 * which macOS uses directly. Bus trouble is therefore logged or passed over, and an exception is
 * left for a command that does not start.
 */
#include "Service/FileLocationOpener.h"

#include <stdexcept>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <qcoro/qcorodbuspendingcall.h>

#include "Service/Logger.h"

namespace TessalineQuillmere::Service {

namespace {

// A file manager that is not running yet is started by the bus; give it that long.
constexpr int ShowItemsTimeoutMs = 5000;

#if !defined(Q_OS_MACOS)
QCoro::Task<bool> ShowItemsOverDBusAsync(QString path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and then a startup id, so even one path travels in a list.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = co_await bus.asyncCall(call, ShowItemsTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Logger::LogInfo(QStringLiteral("ShowItems failed: ") + reply.errorName() + ": " + reply.errorMessage());
        co_return false;
    }
    co_return true;
}
#endif

}  // namespace

FileLocationOpener::Command FileLocationOpener::FallbackCommand(const QString& path) {
#if defined(Q_OS_MACOS)
    return {QStringLiteral("open"), {QStringLiteral("-R"), path}};
#else
    // Given the file itself, xdg-open would open it in its application, so it gets the containing
    // folder.
    return {QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()}};
#endif
}

QCoro::Task<> FileLocationOpener::RevealAsync(QString path) {
#if !defined(Q_OS_MACOS)
    const bool shown = co_await ShowItemsOverDBusAsync(path);
    if (shown)
        co_return;
#endif
    const Command command = FallbackCommand(path);
    // A true result means the program started, not that it showed anything.
    if (!QProcess::startDetached(command.Program, command.Arguments))
        throw std::runtime_error(("Could not start " + command.Program + " to show " + path).toStdString());
    co_return;
}

}  // namespace TessalineQuillmere::Service
