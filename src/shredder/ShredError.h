#pragma once

#include "platform/base/AppError.h"

// The shredder's own refusals. The engine passes each on as the OstrevelError case of the same name, text and
// advice (OstrevelError::from).
class ShredError : public AppError {
public:
    enum class Kind { accessDenied, bulkOperationFailed, itemNotFound };

    static ShredError accessDenied(const QString& text);
    static ShredError bulkOperationFailed(const QString& text);
    static ShredError itemNotFound();

    Kind kind() const { return m_kind; }
    // The case's payload (empty for itemNotFound).
    const QString& text() const { return m_text; }

private:
    ShredError(Kind kind, QString text, QString message);

    Kind m_kind;
    QString m_text;
};
