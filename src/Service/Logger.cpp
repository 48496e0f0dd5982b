#include "Service/Logger.h"

#include <cxxabi.h>

#include <memory>
#include <mutex>
#include <typeinfo>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>

namespace TessalineQuillmere::Service {
namespace {

constexpr qsizetype kTimestampLength = 19;
constexpr qsizetype kStampedPrefixLength = kTimestampLength + 2;  // "[" + stamp + "]"

// "yyyy-MM-dd HH:mm:ss" under the user's culture: its digits, and its time separator, the
// mark between hours and minutes in its short time format ("13.05.09" in Finnish).
QString TimestampPattern(const QLocale& locale) {
    const QString time = locale.timeFormat(QLocale::ShortFormat);
    const auto isHour = [&](qsizetype at) { return time.at(at) == u'h' || time.at(at) == u'H'; };
    qsizetype i = 0;
    while (i < time.size() && !isHour(i))
        ++i;
    while (i < time.size() && isHour(i))
        ++i;
    QChar separator = u':';
    if (i > 0 && i < time.size() && !time.at(i).isLetterOrNumber() && !time.at(i).isSpace() && time.at(i) != u'\'')
        separator = time.at(i);
    return QStringLiteral("yyyy-MM-dd HH'%1'mm'%1'ss").arg(separator);
}

// The stamp's form under one culture, worked out once for a whole log.
struct StampForm {
    QLocale culture;
    QString pattern = TimestampPattern(culture);
};

QString Timestamp(const QDateTime& time) {
    const StampForm form;
    return form.culture.toString(time, form.pattern);
}

// The user's culture first; then the invariant form, so that the entries of a run under
// another culture are judged by their age, not dropped for their form.
QDateTime ParseTimestamp(const QString& text, const StampForm& own, const StampForm& invariant) {
    const QDateTime stamp = own.culture.toDateTime(text, own.pattern);
    return stamp.isValid() ? stamp : invariant.culture.toDateTime(text, invariant.pattern);
}

// Dropped at start-up: stamped lines whose stamp is unreadable or older than the cutoff.
bool IsStaleEntryLine(const QString& line, const QDateTime& cutoff, const StampForm& own, const StampForm& invariant) {
    if (line.size() <= kStampedPrefixLength || !line.startsWith(u'['))
        return false;
    const QDateTime stamp = ParseTimestamp(line.mid(1, kTimestampLength), own, invariant);
    return !stamp.isValid() || stamp < cutoff;
}

void CleanupOldLogs(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    file.close();

    QString text = QString::fromUtf8(raw);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();  // the final line feed ends the last line; it opens none

    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-24 * 60 * 60);
    const StampForm own;
    const StampForm invariant{QLocale::c()};
    QByteArray kept;
    kept.reserve(raw.size());
    for (const QString& line : lines) {
        if (IsStaleEntryLine(line, cutoff, own, invariant))
            continue;
        kept += line.toUtf8();
        kept += '\n';
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(kept);
}

struct LogState {
    std::mutex lock;  // made first, before the folder work that may fail
    QString path;
};

LogState& State() {
    static LogState* state = [] {
        auto* s = new LogState;  // lives until the process ends, hooks may log late
        try {
            const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            if (base.isEmpty())
                return s;
            const QString folder = QDir(base).filePath(QStringLiteral(".TessalineQuillmere"));
            if (!QDir().mkpath(folder))
                return s;
            s->path = QDir(folder).filePath(QStringLiteral("log.txt"));
            CleanupOldLogs(s->path);
        } catch (...) {
        }
        return s;
    }();
    return *state;
}

QString SimpleTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    // std::throw_with_nested throws a library wrapper around the program's own type: name that.
    static const QString nested = QStringLiteral("std::_Nested_exception<");
    if (name.startsWith(nested) && name.endsWith(u'>'))
        name = name.mid(nested.size(), name.size() - nested.size() - 1);
    // Drop namespaces but not the "::" inside template arguments.
    qsizetype depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == u'<') ++depth;
        else if (c == u'>') --depth;
        else if (depth == 0 && c == u':' && i + 1 < name.size() && name.at(i + 1) == u':')
            start = i + 2;
    }
    return name.mid(start);
}

QString TypeAndMessage(const std::exception& e) {
    return SimpleTypeName(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

}  // namespace

void Logger::Log(const QString& message) {
    try {
        const QByteArray line =
            (QStringLiteral("[") + Timestamp(QDateTime::currentDateTime()) + QStringLiteral("] ") + message + u'\n')
                .toUtf8();
        LogState& state = State();
        std::lock_guard guard(state.lock);
        if (state.path.isEmpty())
            return;
        QFile file(state.path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line);
    } catch (...) {
    }
}

void Logger::LogInfo(const QString& message) { Log(QStringLiteral("[INFO] ") + message); }

QString Logger::FormatError(const QString& caption, const std::exception& exception) {
    // C++ exceptions carry no stack trace, so that line stays empty; a nested exception
    // (std::throw_with_nested) is the inner exception, and only its first level is written.
    QString text = QStringLiteral("[ERROR] [") + caption + QStringLiteral("] ") + TypeAndMessage(exception) +
                   QStringLiteral("\n    StackTrace: ");
    try {
        std::rethrow_if_nested(exception);
    } catch (const std::exception& inner) {
        text += QStringLiteral("\n    InnerException: ") + TypeAndMessage(inner);
    } catch (...) {
        text += QStringLiteral("\n    InnerException: unknown: ");
    }
    return text;
}

void Logger::LogError(const QString& caption, const std::exception& exception) {
    try {
        Log(FormatError(caption, exception));
    } catch (...) {
    }
}

void Logger::LogError(const QString& caption, std::exception_ptr exception) {
    try {
        if (exception)
            std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        LogError(caption, e);
    } catch (...) {
        Log(QStringLiteral("[ERROR] [") + caption + QStringLiteral("] unknown: \n    StackTrace: "));
    }
}

QString Logger::FilePath() { return State().path; }

}  // namespace TessalineQuillmere::Service
