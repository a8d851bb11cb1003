#pragma once
// The text-message service account that the backend lets this device use.
// `authToken` is a secret: it is kept in memory only, never written by
// encode(), logged or shown.

#include <QString>
#include <QVariantMap>
#include <optional>

namespace tolva {

class CommunicationContentTwilioCredentials {
public:
    // Absent or null keys give absent fields; a value of the wrong type throws
    // DecodingError.
    static CommunicationContentTwilioCredentials decode(const QVariantMap& document);
    // The present fields except the secret token.
    QVariantMap encode() const;

    std::optional<QString> accountSid;
    std::optional<QString> authToken;
    std::optional<QString> messageServiceId;
    std::optional<double> maxSmsPrice;
};

}  // namespace tolva
