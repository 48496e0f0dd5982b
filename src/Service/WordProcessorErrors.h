#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace TessalineQuillmere::Service {

// A required argument was missing or blank; ParamName names it.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(const std::string& message, std::string paramName)
        : std::invalid_argument(message), paramName_(std::move(paramName)) {}
    const std::string& ParamName() const { return paramName_; }

private:
    std::string paramName_;
};

// A file that had to exist did not; FileName is the path that was looked for.
class FileNotFoundError : public std::runtime_error {
public:
    FileNotFoundError(const std::string& message, QString fileName)
        : std::runtime_error(message), fileName_(std::move(fileName)) {}
    const QString& FileName() const { return fileName_; }

private:
    QString fileName_;
};

// The call cannot go ahead in the state it found (nothing to save, no content).
class InvalidOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace TessalineQuillmere::Service
