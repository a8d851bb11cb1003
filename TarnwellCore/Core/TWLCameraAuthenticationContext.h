#pragma once
// What a connecting camera asks of the user, with the camera's callbacks for
// the answer. Submit calls run the camera's block synchronously on the
// calling thread and change nothing in the context.

#include "TarnwellCore/Core/TWLCameraAuthenticationType.h"

#include <QString>
#include <functional>
#include <optional>

namespace TarnwellCore {

class TWLCameraAuthenticationContext {
public:
    using CancellationHandler = std::function<void()>;
    using UserNameHandler = std::function<void(const QString& userName, const QString& password)>;
    using NumericCodeHandler = std::function<void(const QString& code)>;

    // Any of the strings and handlers may be absent.
    TWLCameraAuthenticationContext(const std::optional<QString>& manufacturer, const std::optional<QString>& modelName,
                                   const std::optional<QString>& serialNumber, TWLCameraAuthenticationType type,
                                   bool previousSubmissionRejected, CancellationHandler cancellationHandler,
                                   UserNameHandler userNamePasswordHandler, NumericCodeHandler fourDigitCodeHandler);
    virtual ~TWLCameraAuthenticationContext() = default;

    TWLCameraAuthenticationType type() const { return type_; }
    bool previousSubmissionRejected() const { return previousSubmissionRejected_; }
    // Stable per camera, never empty: "canon-inc-eos-r5-0123-ab".
    const QString& authenticationIdentifier() const { return authenticationIdentifier_; }
    const CancellationHandler& cancellationHandler() const { return cancellationHandler_; }
    const UserNameHandler& userNameHandler() const { return userNameHandler_; }
    const NumericCodeHandler& numericCodeHandler() const { return numericCodeHandler_; }

    void submitUserName(const QString& userName, const QString& password) const;
    void submitNumericCode(const QString& code) const;
    void submitCancellation() const;

    static QString authenticationIdentifierFromManufacturer(const std::optional<QString>& manufacturer,
                                                            const std::optional<QString>& modelName,
                                                            const std::optional<QString>& serialNumber);
    // Spaces become "-", lower case, then everything but a-z, 0-9 and "-" is removed.
    static std::optional<QString> sanitiseIdentifierChunk(const std::optional<QString>& chunk);

    // "<object>: Authentication via <type text> to camera with identifier <identifier>".
    QString description() const;

private:
    TWLCameraAuthenticationType type_;
    bool previousSubmissionRejected_;
    QString authenticationIdentifier_;
    CancellationHandler cancellationHandler_;
    UserNameHandler userNameHandler_;
    NumericCodeHandler numericCodeHandler_;
};

}  // namespace TarnwellCore
