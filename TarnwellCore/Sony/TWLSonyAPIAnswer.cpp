/*
 * Sorts one HTTP answer into an error, a response, both or neither. The checks run from the
 * outside in: transport, empty body, JSON syntax, top-level shape, the Sony error member and last
 * the HTTP status. The status is consulted at each exit, so a failed status wins over a parse
 * error, but a Sony error code wins over the status because it says more.
 */
#include "TarnwellCore/Sony/TWLSonyAPIAnswer.h"

#include "TarnwellCore/Core/TWLError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace TarnwellCore {

std::pair<std::optional<platform::Error>, std::optional<QJsonObject>> TWLSonyAPIAnswer::interpret(
    int statusCode, const QByteArray& body, const std::optional<platform::Error>& transportError) {
    if (transportError) return {transportError, std::nullopt};
    const bool failedStatus = statusCode >= 300;
    const auto httpFailure = [statusCode] {
        return TWLError::errorWithCameraResponseCode(uint32_t(statusCode), TWLErrorCameraDomain::HTTP);
    };
    if (body.isEmpty()) {
        if (failedStatus) return {httpFailure(), std::nullopt};
        return {std::nullopt, std::nullopt};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (document.isNull()) {
        if (failedStatus) return {httpFailure(), std::nullopt};
        return {platform::Error(QStringLiteral("QJsonParseError"), int(parseError.error), parseError.errorString()), std::nullopt};
    }
    if (!document.isObject()) {
        if (failedStatus) return {httpFailure(), std::nullopt};
        return {std::nullopt, QJsonObject()};
    }
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    // A shorter array, or one whose first member isn't a number, falls through to the status
    // check.
    if (error.isArray() && error.toArray().size() >= 2) {
        const QJsonValue code = error.toArray().at(0);
        if (code.isDouble()) {
            const double raw = code.toDouble();
            // Converting a double outside the range of uint32_t is undefined, so -1 or 5000000000
            // becomes 0xFFFFFFFF instead.
            const uint32_t sonyCode = raw >= 0 && raw <= 4294967295.0 ? uint32_t(raw) : 0xFFFFFFFFu;
            return {TWLError::errorWithCameraResponseCode(sonyCode, TWLErrorCameraDomain::Sony), object};
        }
    }
    if (failedStatus) return {httpFailure(), std::nullopt};
    return {std::nullopt, object};
}

}  // namespace TarnwellCore
