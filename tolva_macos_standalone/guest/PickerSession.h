#pragma once
// One item picked in the event gallery (a photo as image data, a video as a
// local file) as a producer of guest media: it prints, shares and sends like
// a guest session, but never uploads; a send is queued at once.

#include "guest/GalleryMediumProducer.h"

#include <QUrl>
#include <functional>

namespace tolva {

// The print of a gallery medium: a collage gets the QR code and, for a
// printer that doubles `doublingTemplateId`, the doubled sheet; a single
// photo is first scaled by `singleScale` and gets the QR code. Insets, then
// the JPEG. Answers on the main queue.
void makeGalleryPrintData(const QImage& image, bool isCollage, const std::optional<QString>& doublingTemplateId,
                          double singleScale, std::optional<GuestMediaProducer::Insets> insets,
                          const std::shared_ptr<AirprintPrinter>& printer, std::optional<platform::Image> qrCode,
                          GuestMediaProducer::PrintDataCompletion completion);

// The send action of a gallery medium, queued at once; refused (logged, no
// action) when the event lacks its id, tenant or gallery. True when queued.
bool queueGallerySend(const char* who, const Event& event, std::optional<QString> sessionId, const QString& guestSessionUuid,
                      QStringList emails, std::optional<QString> phoneNumber,
                      std::function<void(SMSFailureReason, QString)> showAlertBlock);

class PickerSession : public GalleryMediumProducer {
public:
    PickerSession(Event event, std::optional<Template> t, MimeType mimeType, bool isCollage, QString uuid,
                  std::optional<QByteArray> data, std::optional<QUrl> url, std::optional<QString> sessionId,
                  std::optional<QString> sessionUrl, bool openedInGuestContext);

    // Told every change of the print count (new minus old).
    std::function<void(qint64 increment)> printCountDidIncrement;

    const std::optional<Template> itemTemplate;
    const std::optional<QByteArray> data;
    const std::optional<QUrl> url;
    const QString uuid;
    const std::optional<QString> sessionId;
    const bool openedInGuestContext;

    // The print data (QR code, doubling, scale, insets, JPEG).
    void makeImage(std::shared_ptr<AirprintPrinter> printer, std::optional<platform::Image> qrCode,
                   std::optional<Insets> insets, PrintDataCompletion completion);
    // Only a guest's picks are limited (the print press asks with the
    // gallery's guest flag).
    bool maxPrintsReached() const;

    std::optional<Template> producerTemplate() const override { return itemTemplate; }
    void setPrintCount(qint64 count) override;
    void generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                           std::optional<platform::Image> qrCode, PrintDataCompletion completion) override;
    void loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget* content)> done) override;
    SessionKind sessionKind() const override { return SessionKind::pickedSession; }
    void sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                     std::function<void(SMSFailureReason, QString)> showAlertBlock) override;
    void makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) override;
};

}  // namespace tolva
