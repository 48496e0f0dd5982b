#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "Tasks/Cancellation.h"

// The kinds of failure the download layer reports, so that a caller can tell a network
// problem from a disk problem from a path problem.
namespace TessalineQuillmere::Downloader {

// The network or the server failed: no connection, TLS, a status outside 200-299, or an
// answer that does not match the request.
class HttpRequestException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request or a range ran out of time: a cancellation that nobody asked for.
class HttpTimeoutException : public Tasks::OperationCanceledException {
public:
    explicit HttpTimeoutException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Reading or writing a file failed.
class IOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PathTooLongException : public IOException {
public:
    using IOException::IOException;
};

class UnauthorizedAccessException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bad argument, with the name of the parameter; what() is the message alone.
class ArgumentException : public std::invalid_argument {
public:
    ArgumentException(const std::string& message, std::string paramName)
        : std::invalid_argument(message), paramName_(std::move(paramName)) {}
    const std::string& ParamName() const { return paramName_; }

private:
    std::string paramName_;
};

// The service was used in a way its state does not allow.
class InvalidOperationException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws the exception that fits an errno value of a file operation on `path`.
[[noreturn]] void ThrowFileError(const std::string& action, const std::string& path, int error);

}  // namespace TessalineQuillmere::Downloader
