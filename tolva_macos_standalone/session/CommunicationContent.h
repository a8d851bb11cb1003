#pragma once
// The backend's communication content for the account: the text-message
// service credentials, when the account has them.

#include "session/CommunicationContentTwilioCredentials.h"

namespace tolva {

class CommunicationContent {
public:
    static CommunicationContent decode(const QVariantMap& document);
    QVariantMap encode() const;

    // The account session's last content that decoded (none before the first).
    static std::optional<CommunicationContent> accountContent();
    static void setAccountContent(std::optional<CommunicationContent> content);

    std::optional<CommunicationContentTwilioCredentials> twilioCredentials;
};

}  // namespace tolva
