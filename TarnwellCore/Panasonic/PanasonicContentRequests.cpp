/*
 * Builds the headers and XML body of ContentDirectory calls, sets up transfer progress and answers
 * video metadata requests with an error. The functions keep no state; soapRequest carries no body,
 * so the bytes from soapEnvelope have to be sent along with it.
 */
#include "TarnwellCore/Panasonic/PanasonicContentRequests.h"

#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore::PanasonicContent {

QNetworkRequest soapRequest(const QUrl& controlUrl, const char* action, double timeout) {
    QNetworkRequest request(controlUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Seconds become whole milliseconds: 2.5 gives 2500. Anything under a millisecond becomes 0,
    // which Qt takes as no timeout.
    request.setTransferTimeout(int(timeout * 1000));
    request.setRawHeader("User-Agent", "Panasonic iOS DM-CP");
    // The double quotes are part of the header's value.
    request.setRawHeader("SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#" + QByteArray(action) + '"');
    request.setRawHeader("Content-Type", "text/xml; charset=\"utf-8\"");
    return request;
}

QByteArray soapEnvelope(const QStringList& bodyLines) {
    QStringList lines{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
        QStringLiteral("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"),
        QStringLiteral(" <s:Body>"),
    };
    // The lines go in unchanged, so text inside them must already be escaped for XML.
    lines += bodyLines;
    lines += {QStringLiteral(" </s:Body>"), QStringLiteral("</s:Envelope>")};
    return lines.join(QLatin1Char('\n')).toUtf8();
}

std::shared_ptr<platform::Progress> fileProgress(int64_t totalUnitCount) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    progress->setTotalUnitCount(totalUnitCount);
    progress->setCancellable(false);
    progress->setPausable(false);
    return progress;
}

void deliverNoVideoMetadata(std::shared_ptr<TWLFileSystemItem> item, TWLFileSystemItem::Preflight preflight,
                            TWLFileSystemItem::VideoMetadataDelivery delivery, const platform::DispatchQueuePtr& queue) {
    (queue ? queue : platform::DispatchQueue::main())->async([item, preflight, delivery] {
        // A missing preflight counts as a yes. Either way the delivery gets an error and null
        // metadata.
        const bool wanted = preflight ? preflight(*item) : true;
        if (delivery)
            delivery(*item, TWLError::errorWithTWLErrorCode(wanted ? TWLErrorCode::NoMetadata : TWLErrorCode::CancelledByUser), nullptr);
    });
}

}  // namespace TarnwellCore::PanasonicContent
