#pragma once
// A live guest session as the printing and sharing code sees a producer of
// guest media: its template, address, print count, completed actions and the
// collage print data all come from the session.

#include "printing/GuestMediaProducer.h"

#include <memory>

namespace tolva {

class GuestSession;

class GuestSessionProducer : public GuestMediaProducer {
public:
    static std::shared_ptr<GuestSessionProducer> make(std::shared_ptr<GuestSession> session);
    explicit GuestSessionProducer(std::shared_ptr<GuestSession> session) : session_(std::move(session)) {}

    const std::shared_ptr<GuestSession>& session() const { return session_; }

    std::optional<Template> producerTemplate() const override;
    std::optional<QString> sessionUrl() const override;
    qint64 printCount() const override;
    void setPrintCount(qint64 count) override;
    bool hasCompletedPrint() const override;
    void addCompletedPrint() override;
    // Photos and AI photos have a collage to print.
    bool mediaIsPrintable() const override;
    bool printingItemIsACollage() const override { return true; }
    void generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                           std::optional<platform::Image> qrCode, PrintDataCompletion completion) override;
    bool isLiveSession() const override { return true; }
    std::function<void()> sessionUrlReadyBlock() const override;
    bool showTakeMore() const override;
    std::vector<GuestActionCompleted> completedActions() const override;
    void appendCompletedAction(const GuestActionCompleted& action) override;
    std::vector<GuestActionCompleted> takeMoreCompletedActions() const override;
    bool mustWaitForFileUploadCreation() const override;
    std::optional<std::pair<QStringList, std::optional<QString>>> lastPendingSend() const override;
    void sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                     std::function<void(SMSFailureReason, QString)> showAlertBlock) override;
    void makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) override;
    std::optional<QString> galleryId() const override;
    void setSessionUrlReadyBlock(std::function<void()> block) override;
    void allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) override;
    // The session's collage (photo with template) or latest preview picture.
    void loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget* content)> done) override;

private:
    std::shared_ptr<GuestSession> session_;
};

}  // namespace tolva
