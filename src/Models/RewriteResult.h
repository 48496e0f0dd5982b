#pragma once

#include <optional>

#include <QHash>
#include <QString>

namespace TessalineQuillmere::Models {

// Outcome of a control operation; a value with equality and a text form.
struct RewriteResult {
    bool IsOK = false;
    std::optional<QString> Message;  // absent in every result the program makes

    // "RewriteResult { IsOK = True, Message = ... }", nothing after "=" when absent.
    QString ToString() const;

    friend bool operator==(const RewriteResult&, const RewriteResult&) = default;
};

inline size_t qHash(const RewriteResult& result, size_t seed = 0) {
    return qHashMulti(seed, result.IsOK, result.Message.has_value(), result.Message.value_or(QString()));
}

}  // namespace TessalineQuillmere::Models
