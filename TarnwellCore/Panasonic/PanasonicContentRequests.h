#pragma once
// What the card's folders and files share: the ContentDirectory SOAP request
// and envelope, the progress of a file transfer, and the answer to a video
// metadata request (there is none).

#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <QNetworkRequest>
#include <QStringList>

namespace TarnwellCore::PanasonicContent {

// A POST to the control URL for a ContentDirectory:1 action ("Browse").
QNetworkRequest soapRequest(const QUrl& controlUrl, const char* action, double timeout);
// The envelope around the body's lines, one line feed between lines.
QByteArray soapEnvelope(const QStringList& bodyLines);
// Of the file kind, neither cancellable nor pausable.
std::shared_ptr<platform::Progress> fileProgress(int64_t totalUnitCount);
// On the queue: 1017 after a yes of the preflight, 1004 after a no.
void deliverNoVideoMetadata(std::shared_ptr<TWLFileSystemItem> item, TWLFileSystemItem::Preflight preflight,
                            TWLFileSystemItem::VideoMetadataDelivery delivery, const platform::DispatchQueuePtr& queue);

}  // namespace TarnwellCore::PanasonicContent
