#pragma once
// An object that holds one guest's media (the live guest session, a sharing
// station's session) and the printing of them: whether the print action is
// offered, the guest's print action, one print request, the automatic print
// and the sharing actions the event offers. Everything runs on the main
// thread.

#include "model/GuestActionCompleted.h"
#include "model/SMSFailureReason.h"
#include "model/DeviceSettings.h"
#include "model/Template.h"
#include "platform/imaging/Image.h"
#include "printing/AirprintPrinter.h"

#include <QByteArray>
#include <QStringList>
#include <vector>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace platform::ui {
class ViewController;
}

namespace tolva {

class CardContainerViewController;
class DataItemSource;

class GuestMediaProducer : public std::enable_shared_from_this<GuestMediaProducer> {
public:
    using Insets = std::array<qint64, 4>;  // top, right, bottom, left
    // The JPEG of the print (none when it could not be made) and whether the
    // sheet carries the picture twice.
    using PrintDataCompletion = std::function<void(std::optional<QByteArray> data, bool doubled)>;

    static constexpr double sessionUrlWaitSeconds = 8.0;
    // The address printed in preview mode.
    static inline const QString previewQRCodeAddress = QStringLiteral("https://tolva.events");

    virtual ~GuestMediaProducer() = default;

    // What a producer gives.
    virtual std::optional<Template> producerTemplate() const = 0;
    virtual std::optional<QString> sessionUrl() const = 0;
    virtual qint64 printCount() const = 0;
    virtual void setPrintCount(qint64 count) = 0;
    // Whether `print` is among the completed sharing actions; adding it.
    virtual bool hasCompletedPrint() const = 0;
    virtual void addCompletedPrint() = 0;
    virtual bool mediaIsPrintable() const = 0;
    virtual bool printingItemIsACollage() const = 0;
    // Renders the print; answers on the main queue.
    virtual void generatePrintData(std::optional<Insets> insets, std::shared_ptr<AirprintPrinter> printer,
                                   std::optional<platform::Image> qrCode, PrintDataCompletion completion) = 0;
    // A live session can be waited for: it calls (and clears) its
    // ready-block once its address is known.
    virtual bool isLiveSession() const { return false; }
    virtual std::function<void()> sessionUrlReadyBlock() const { return {}; }
    virtual void setSessionUrlReadyBlock(std::function<void()>) {}
    // Marks the media final: `sessionUrlReady` when the address is known,
    // `completion` once the media are final (either may come off the main
    // thread). By default there is nothing to wait for.
    virtual void allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) {
        (void)sessionUrlReady;
        if (completion) completion();
    }
    // Shows the media in `into`; `done` runs on the main queue with the view
    // added (none when nothing could be shown). By default nothing is shown.
    virtual void loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget* content)> done) {
        (void)into, (void)includeTakeMore;
        if (done) done(nullptr);
    }

    // ---- Sharing (the actions card). Main thread.
    // Which producer it is: the live guest session, or a session of the
    // sharing station (from the cloud, or picked from the photos).
    enum class SessionKind { guestSession, remoteSession, pickedSession };
    virtual SessionKind sessionKind() const { return SessionKind::guestSession; }
    virtual bool showTakeMore() const { return false; }
    // What the guest did with these media, oldest first; for a guest session
    // also what the guest did in the sessions carried by take-more.
    virtual std::vector<GuestActionCompleted> completedActions() const { return {}; }
    virtual void appendCompletedAction(const GuestActionCompleted& action) { (void)action; }
    virtual std::vector<GuestActionCompleted> takeMoreCompletedActions() const { return {}; }
    // A send of the link must wait until the media have an upload.
    virtual bool mustWaitForFileUploadCreation() const { return false; }
    // The e-mail list and number of the last send still waiting, if any.
    virtual std::optional<std::pair<QStringList, std::optional<QString>>> lastPendingSend() const { return std::nullopt; }
    virtual void sendToGuest(QStringList emails, std::optional<QString> phoneNumber,
                             std::function<void(SMSFailureReason, QString)> showAlertBlock) {
        (void)emails, (void)phoneNumber, (void)showAlertBlock;
    }
    // The share-sheet items, delivered on the main queue.
    virtual void makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion);
    // The gallery of the media's event (for the QR screen's passcode).
    virtual std::optional<QString> galleryId() const { return std::nullopt; }

    // printCount at least the device's maxCopiesPerPrint (4 without settings).
    bool hasReachedMaxPrints() const;

    bool canPrint();
    // Raw values, in the order airdrop, email, sms, qrCode, each when offered.
    QStringList availableGuestActions() const;

    // The printer key of the cloud counters: letters and digits of any
    // script, "-", "_" and spaces of the name; "Printer" when none is left.
    static QString printerKey(const QString& printerName);

};

}  // namespace tolva
