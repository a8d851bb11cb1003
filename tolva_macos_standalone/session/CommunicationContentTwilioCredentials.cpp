/*
 * Converts the messaging account settings between a QVariantMap and a typed value, one key per
 * field. decode() reads four keys, while encode() writes back three of them.
 */
#include "session/CommunicationContentTwilioCredentials.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

namespace tolva {

CommunicationContentTwilioCredentials CommunicationContentTwilioCredentials::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    CommunicationContentTwilioCredentials c;
    c.accountSid = reader.optional<QString>(QStringLiteral("accountSid"));
    c.authToken = reader.optional<QString>(QStringLiteral("authToken"));
    c.messageServiceId = reader.optional<QString>(QStringLiteral("messageServiceId"));
    c.maxSmsPrice = reader.optional<double>(QStringLiteral("maxSmsPrice"));
    return c;
}

// Encoding and then decoding leaves authToken absent, so a round trip doesn't yield a full copy;
// copy the object itself when the token is needed.
QVariantMap CommunicationContentTwilioCredentials::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("accountSid"), accountSid);
    w.setIfPresent(QStringLiteral("messageServiceId"), messageServiceId);
    w.setIfPresent(QStringLiteral("maxSmsPrice"), maxSmsPrice);
    return w.take();
}

}  // namespace tolva
