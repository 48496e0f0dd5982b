#pragma once

#include <exception>
#include <QString>

namespace TessalineQuillmere::Service {

// The program's one log file, "log.txt" in ".TessalineQuillmere" under the per-user
// application-data folder. Every call may come from any thread, and no failure of the
// log ever reaches the caller: an entry that cannot be written is simply lost.
class Logger {
public:
    Logger() = delete;

    static void Log(const QString& message);
    static void LogInfo(const QString& message);
    static void LogError(const QString& caption, const std::exception& exception);
    // For catch (...) sites: anything that is not a std::exception is logged by its
    // kind alone.
    static void LogError(const QString& caption, std::exception_ptr exception);

    // The log file's path, empty when the folder could not be set up.
    static QString FilePath();

    // Builds the error text the log writes for an exception (exposed for the hooks that
    // need the same wording elsewhere, and for tests).
    static QString FormatError(const QString& caption, const std::exception& exception);
};

}  // namespace TessalineQuillmere::Service
