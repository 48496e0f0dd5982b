#pragma once

#include <utility>

#include <QString>

namespace TessalineQuillmere::Service::Api {

// Outcome of a fallible step: a value on success, an error code and a user message on
// failure. Only Ok makes a successful result.
template <typename T>
struct ApiCallResult {
    bool Success = false;
    T Value{};
    int Code = 0;
    QString Message;  // null for a successful result

    static ApiCallResult Ok(T value) {
        ApiCallResult result;
        result.Success = true;
        result.Value = std::move(value);
        return result;
    }

    static ApiCallResult Fail(int code, QString message) {
        ApiCallResult result;
        result.Code = code;
        result.Message = std::move(message);
        return result;
    }
};

}  // namespace TessalineQuillmere::Service::Api
