/*
 * Converts the content to and from a document map and keeps the account's current content per
 * context. Decoding does not store anything; the caller passes the result to setAccountContent.
 */
#include "session/CommunicationContent.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "support/ContextSlots.h"

namespace tolva {

namespace {
// A type of its own for the lookup by type in contextSlot.
struct AccountContent {
    std::optional<CommunicationContent> content;
};
std::optional<CommunicationContent>& stored() { return contextSlot<AccountContent>().content; }
}  // namespace

std::optional<CommunicationContent> CommunicationContent::accountContent() { return stored(); }
void CommunicationContent::setAccountContent(std::optional<CommunicationContent> content) {
    // Replaces the whole content; passing none clears it.
    stored() = std::move(content);
}

CommunicationContent CommunicationContent::decode(const QVariantMap& document) {
    CommunicationContent c;
    c.twilioCredentials =
        DocumentReader(document).optional<CommunicationContentTwilioCredentials>(QStringLiteral("twilioCredentials"));
    return c;
}

QVariantMap CommunicationContent::encode() const {
    DocumentWriter w;
    w.setIfPresent(QStringLiteral("twilioCredentials"), twilioCredentials);
    return w.take();
}

}  // namespace tolva
