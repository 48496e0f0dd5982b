#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace TessalineQuillmere::Service {

// Shows a saved file in the desktop's file manager. Every command gets its arguments
// separately; nothing goes through a shell, so no file name can change what runs.
class FileLocationOpener {
public:
    FileLocationOpener() = delete;

    // A program and its arguments, started detached.
    struct Command {
        QString Program;
        QStringList Arguments;
        friend bool operator==(const Command&, const Command&) = default;
    };

    // macOS: Finder with the file selected. Linux: the file manager's freedesktop
    // ShowItems call over D-Bus, falling back to opening the folder. Throws
    // std::runtime_error when nothing could be started.
    static QCoro::Task<> RevealAsync(QString path);

    // What is started when D-Bus is not there or not answered (the only command on macOS).
    static Command FallbackCommand(const QString& path);
};

}  // namespace TessalineQuillmere::Service
