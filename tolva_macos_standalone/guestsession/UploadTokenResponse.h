#pragma once
// The event backend's answer to an upload-token request: the token, or an
// error kind with a reason for the operator; and what an upload does with
// such an error (retry or not, with its operator notice).

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace tolva {

struct UploadTokenResponse {
    enum class ErrorKind { failFinal, failRetry, accountDisabled };

    std::optional<QString> uploadToken;
    std::optional<QString> error;
    std::optional<QString> reason;

    // A key of the wrong type makes the whole reply undecodable.
    static std::optional<UploadTokenResponse> decode(const QJsonDocument& doc, QString* why = nullptr);
    static QString typeName() { return QStringLiteral("UploadTokenResponse"); }
    QJsonObject encode() const;

    // The kind a text names; none for any other text.
    static std::optional<ErrorKind> errorKind(const std::optional<QString>& text);

    // The notification posted when an upload is refused for the gallery's
    // quota ("failRetry").
    static const QString& uploadFailedDueToQuota();

    bool operator==(const UploadTokenResponse&) const = default;
};

// Whether an upload whose token reply carried this error is tried again;
// adds the operator notice that goes with it.
bool shouldRetryUpload(const std::optional<QString>& error, const std::optional<QString>& reason);

}  // namespace tolva
