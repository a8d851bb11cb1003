#pragma once
// One medium a guest picked on the sharing station's gallery page, as a
// producer of guest media. Its files live in the cloud gallery and are
// fetched by the media downloader when needed; sends are queued at once.

#include "guest/GalleryMediumProducer.h"
#include "model/MediaFromJSON.h"

namespace tolva {

class RemoteSession : public GalleryMediumProducer {
public:
    // The guest session uuid a remote send carries; the service reads it as
    // no uuid and goes by the session id.
    static inline const QString remoteSessionUuid = QStringLiteral("remoteSessionDontUseThisValue");

    // None for a content type that is none of the four, an absent session
    // id, an id that is no single path segment, or a tenant or gallery other
    // than the event's. Given data is stored where later downloads find it.
    static std::shared_ptr<RemoteSession> make(const Event& event, const MediaFromJSON& media,
                                               const std::optional<QByteArray>& data = std::nullopt);
    RemoteSession(Event event, MediaFromJSON media, MimeType mimeType);

    const MediaFromJSON media;
    const std::optional<QString> sessionId;

    std::optional<Template> producerTemplate() const override;
    void generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                           std::optional<platform::Image> qrCode, PrintDataCompletion completion) override;
    void loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget* content)> done) override;
    SessionKind sessionKind() const override { return SessionKind::remoteSession; }
    void sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                     std::function<void(SMSFailureReason, QString)> showAlertBlock) override;
    void makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) override;

private:
    // The full-size file, on the main queue.
    void download(std::function<void(std::optional<QUrl>)> completion) const;
    void printSingle(const QImage& image, std::optional<Insets> insets, std::optional<platform::Image> qrCode,
                     PrintDataCompletion completion);
};

}  // namespace tolva
