/*
 * Makes the print data, preview, share items and guest send of one gallery item. A print runs from
 * generatePrintData() through makeImage(), which decodes the bytes and works out a scale, to
 * makeGalleryPrintData(), which chooses the arguments for CollagePrint. The completion is moved
 * down that chain, and a step that gives up answers it with no data and false. A send goes through
 * queueGallerySend(), a free function that needs no PickerSession.
 */
#include "guest/PickerSession.h"

#include "Actions/Core/ActionProcessor.h"
#include "guest/PreviewLoader.h"
#include "guestsession/BrismereSendV2.h"
#include "guestsession/DataItemSource.h"
#include "platform/foundation/DispatchQueue.h"
#include "printing/CollagePrint.h"
#include "session/Current.h"
#include "support/WLog.h"

namespace tolva {

void makeGalleryPrintData(const QImage& image, bool isCollage, const std::optional<QString>& doublingTemplateId,
                          double singleScale, std::optional<GuestMediaProducer::Insets> insets,
                          const std::shared_ptr<AirprintPrinter>& printer, std::optional<platform::Image> qrCode,
                          GuestMediaProducer::PrintDataCompletion completion) {
    if (isCollage) {
        // Without a template id no printer doubles it.
        CollagePrint::generate(platform::Image(image), doublingTemplateId.value_or(QString()), insets, printer,
                               std::move(qrCode), std::move(completion));
        return;
    }
    // The single photo passes an empty template id and a null printer, so the doubling of a
    // collage cannot apply to it.
    platform::Image single(image);
    if (singleScale != 1.0) single = single.scaled(singleScale, singleScale);
    CollagePrint::generate(single, QString(), insets, nullptr, std::move(qrCode), std::move(completion));
}

bool queueGallerySend(const char* who, const Event& event, std::optional<QString> sessionId, const QString& guestSessionUuid,
                      QStringList emails, std::optional<QString> phoneNumber,
                      std::function<void(SMSFailureReason, QString)> showAlertBlock) {
    const auto processor = Actions::ActionProcessor::shared();
    // Checked first because the ids are dereferenced below and the processor is called; a null
    // processor is refused in the same way as an incomplete event.
    if (!event.id || !event.tenantId || !event.galleryId || !processor) {
        WLog(QString::fromLatin1(who) + QStringLiteral(" sendToGuest(): ERROR not sending, the event lacks its id, tenant or gallery"));
        return false;
    }
    BrismereSendV2::Input input;
    input.eventId = *event.id;
    input.tenantId = *event.tenantId;
    input.galleryId = *event.galleryId;
    input.sessionId = std::move(sessionId);
    input.guestSessionUuid = guestSessionUuid;
    if (!emails.isEmpty()) input.email = std::move(emails);
    input.phoneNumber = std::move(phoneNumber);
    auto action = std::make_shared<BrismereSendV2>(input, QUuid::createUuid());
    if (showAlertBlock) action->setShowAlertBlock(std::move(showAlertBlock));
    processor->run(action);
    return true;
}

PickerSession::PickerSession(Event event, std::optional<Template> t, MimeType mimeType, bool isCollage, QString uuid,
                             std::optional<QByteArray> data, std::optional<QUrl> url, std::optional<QString> sessionId,
                             std::optional<QString> sessionUrl, bool openedInGuestContext)
    : GalleryMediumProducer(std::move(event), mimeType, isCollage, std::move(sessionUrl)),
      itemTemplate(std::move(t)),
      data(std::move(data)),
      url(std::move(url)),
      uuid(std::move(uuid)),
      sessionId(std::move(sessionId)),
      openedInGuestContext(openedInGuestContext) {}

// Stores the new count before the callback, so a listener that reads it back sees the new value.
// Going from 2 to 5 reports 3, going down reports a negative number, and setting the same count
// reports 0.
void PickerSession::setPrintCount(qint64 count) {
    const qint64 old = std::exchange(printCount_, count);
    if (printCountDidIncrement) printCountDidIncrement(count - old);
}

bool PickerSession::maxPrintsReached() const { return openedInGuestContext && hasReachedMaxPrints(); }

void PickerSession::makeImage(std::shared_ptr<AirprintPrinter> printer, std::optional<platform::Image> qrCode,
                              std::optional<Insets> insets, PrintDataCompletion completion) {
    QImage image;
    // Only data is decoded, not url, so a video, an item without data and undecodable bytes leave
    // the image null and end in the refusal below.
    if (data && imageMimeTypes.contains(mimeType)) image = QImage::fromData(*data);
    if (image.isNull()) {
        WLog("PickerSession: couldn't make UIImage");
        if (completion) completion(std::nullopt, false);
        return;
    }
    double scale = 1.0;
    if (!isCollage()) {
        if (!itemTemplate) {
            if (completion) completion(std::nullopt, false);
            return;
        }
        // The smaller ratio lets the whole photo fit in the template: 4000 x 3000 into 1200 x 1800
        // gives 0.3 and 0.6, so 0.3 and a photo of 1200 x 900. A small photo gets a scale above 1.
        // The null check above keeps both divisors above zero.
        const QSizeF target = itemTemplate->sizePixels;
        scale = std::min(target.width() / image.width(), target.height() / image.height());
    }
    makeGalleryPrintData(image, isCollage(), itemTemplate ? itemTemplate->id : std::nullopt, scale, insets, printer,
                         std::move(qrCode), std::move(completion));
}

void PickerSession::generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                                      std::optional<platform::Image> qrCode, PrintDataCompletion completion) {
    makeImage(std::move(printer), std::move(qrCode), insets, std::move(completion));
}

void PickerSession::loadPreview(QWidget* into, bool, std::function<void(QWidget* content)> done) {
    std::optional<QImage> image;
    if (data) image = QImage::fromData(*data);
    PreviewLoader::loadPreview(into, mimeType, image, url, true,
                               [done = std::move(done)](QWidget* content, PreviewLoader::Player player, PreviewLoader::Looper looper) {
                                   // done receives the content alone, so the player and looper are
                                   // tied to that widget here; otherwise the last reference would
                                   // go when this callback returns and the movie would stop.
                                   PreviewLoader::keepWithView(content, std::move(player), std::move(looper));
                                   if (done) done(content);
                               });
}

void PickerSession::sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                                std::function<void(SMSFailureReason, QString)> showAlertBlock) {
    queueGallerySend("PickerSession", event, std::nullopt, uuid, std::move(emails), std::move(phoneNumber), std::move(showAlertBlock));
}

void PickerSession::makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) {
    std::vector<std::shared_ptr<DataItemSource>> items;
    if (data || url) items.push_back(std::make_shared<DataItemSource>(data, url, typeIdentifier(mimeType)));
    // The lambda holds its own completion and items and not the session, so the session may be
    // gone when it runs. With neither data nor url the completion still gets an empty list.
    platform::DispatchQueue::main()->async([completion = std::move(completion), items] {
        if (completion) completion(items);
    });
}

}  // namespace tolva
