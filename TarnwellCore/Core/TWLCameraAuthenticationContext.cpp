/*
 * Carries a camera's question to the user and hands the answer back through the handlers given at
 * construction. The identifier is derived once, in the constructor, by cleaning manufacturer,
 * model and serial number separately and joining what is left. Submitting only forwards to the
 * matching handler, and neither checks the answer against type() nor prevents a second submission.
 */
#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"

#include <QStringList>

namespace TarnwellCore {

// The raw value is signed, so both ends are checked before the cast: -1 and 3 give no value.
std::optional<TWLCameraAuthenticationType> fromRawValue(platform::RawTag<TWLCameraAuthenticationType>, int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<TWLCameraAuthenticationType>(raw);
}

// Takes the raw number instead of the enum, so a number without an enumerator still gets a text.
QString descriptionOfAuthenticationType(int64_t raw) {
    switch (raw) {
    case 0: return QStringLiteral("interaction with camera");
    case 1: return QStringLiteral("username and password");
    case 2: return QStringLiteral("four-digit code");
    default: return QStringLiteral("unknown");
    }
}

TWLCameraAuthenticationContext::TWLCameraAuthenticationContext(
    const std::optional<QString>& manufacturer, const std::optional<QString>& modelName,
    const std::optional<QString>& serialNumber, TWLCameraAuthenticationType type, bool previousSubmissionRejected,
    CancellationHandler cancellationHandler, UserNameHandler userNamePasswordHandler,
    NumericCodeHandler fourDigitCodeHandler)
    : type_(type),
      previousSubmissionRejected_(previousSubmissionRejected),
      authenticationIdentifier_(authenticationIdentifierFromManufacturer(manufacturer, modelName, serialNumber)),
      cancellationHandler_(std::move(cancellationHandler)),
      userNameHandler_(std::move(userNamePasswordHandler)),
      numericCodeHandler_(std::move(fourDigitCodeHandler)) {}

// Calling an empty std::function throws, so each submit call does nothing when its handler is
// absent.
void TWLCameraAuthenticationContext::submitUserName(const QString& userName, const QString& password) const {
    if (userNameHandler_) userNameHandler_(userName, password);
}

void TWLCameraAuthenticationContext::submitNumericCode(const QString& code) const {
    if (numericCodeHandler_) numericCodeHandler_(code);
}

void TWLCameraAuthenticationContext::submitCancellation() const {
    if (cancellationHandler_) cancellationHandler_();
}

// An absent chunk stays absent, while a chunk with no usable character becomes an empty string;
// the caller drops both.
std::optional<QString> TWLCameraAuthenticationContext::sanitiseIdentifierChunk(const std::optional<QString>& chunk) {
    if (!chunk) return std::nullopt;
    // Spaces must become hyphens before the filter below, which would otherwise delete them and
    // run words together: "Canon Inc." gives "canon-inc", with the dot removed.
    const QString lowered = QString(*chunk).replace(QLatin1Char(' '), QLatin1Char('-')).toLower();
    QString result;
    for (QChar c : lowered)
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-') result.append(c);
    return result;
}

QString TWLCameraAuthenticationContext::authenticationIdentifierFromManufacturer(
    const std::optional<QString>& manufacturer, const std::optional<QString>& modelName,
    const std::optional<QString>& serialNumber) {
    QStringList pieces;
    for (const auto& chunk : {manufacturer, modelName, serialNumber}) {
        const auto clean = sanitiseIdentifierChunk(chunk);
        // Skipping empty pieces avoids doubled or trailing hyphens from the join: "Canon Inc.",
        // "EOS R5" and no serial number give "canon-inc-eos-r5".
        if (clean && !clean->isEmpty()) pieces << *clean;
    }
    // Cameras that report nothing usable all share this one identifier.
    return pieces.isEmpty() ? QStringLiteral("unknown-camera") : pieces.join(QLatin1Char('-'));
}

QString TWLCameraAuthenticationContext::description() const {
    // The address fills %1 first, in hexadecimal; the call with two strings then fills %2 and %3
    // together.
    return QStringLiteral("<TWLCameraAuthenticationContext: %1>: Authentication via %2 to camera with identifier %3")
        .arg(quintptr(this), 0, 16)
        .arg(descriptionOfAuthenticationType(rawValue(type_)), authenticationIdentifier_);
}

}  // namespace TarnwellCore
