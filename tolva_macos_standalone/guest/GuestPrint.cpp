/*
 * Takes a guest's print from the button, or from the automatic print, to the printer and back to
 * the caller's completion. printPressed opens the copies card or calls print, which puts up the
 * spinner and decides which address, if any, goes into the QR code. printOnPrinter then picks the
 * printer and has the data rendered, and printFinished updates the counters. One shared Request
 * travels through these asynchronous steps with the spinner, the printer and the completion. A
 * route that ends must reach finish, directly or through showErrorAlert, or the caller is left
 * waiting.
 */
#include "guest/GuestPrint.h"

#include "imaging/PrintQRCodePosition.h"
#include "imaging/QRCode.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/FieldValue.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "printing/AirprintPrinters.h"
#include "printing/PrinterChoice.h"
#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/ModalAlert.h"
#include "widgets/SpinnerView.h"

#include <QPointer>
#include <QUuid>

namespace tolva {

using platform::ui::ViewController;

// State of one print, held by shared pointer in the pending callbacks so that it outlives the call
// that made it. The screen and spinner pointers are guarded because both can go away while the
// print is under way.
struct GuestPrint::Request {
    int numberOfPrints = 1;
    QPointer<ViewController> presenting;
    QPointer<QWidget> overlay;
    std::function<void(bool)> completion;
    std::shared_ptr<AirprintPrinter> printer;
    bool doubled = false;

    // Deleting the spinner nulls the guarded pointer, so a second call, or one after the parent
    // view took the spinner with it, deletes null and does nothing.
    void removeOverlay() { delete overlay.data(); }
    // The caller hears once.
    void finish(bool completed) {
        // The completion is moved out and cleared before it runs, so a call back into finish from
        // inside it finds nothing to run.
        auto f = std::move(completion);
        completion = nullptr;
        if (f) f(completed);
    }
};

namespace {

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Empty both when there is no template and when the template has no id.
std::optional<QString> templateIdOf(const GuestMediaProducer& producer) {
    const std::optional<Template> t = producer.producerTemplate();
    return t ? t->id : std::nullopt;
}

// Runs on the main thread, at once when already there.
void onMain(std::function<void()> block) {
    const auto main = platform::DispatchQueue::main();
    if (main->isCurrent())
        block();
    else
        main->async(std::move(block));
}

}  // namespace

// Checks the print limit first, then chooses between the copies card and a direct print of one
// copy. The completion is handed to just one taker: the limit alert, the copies card or the print.
void GuestPrint::printPressed(const std::shared_ptr<GuestMediaProducer>& producer, ViewController* presenting, QWidget* view, CardContainerViewController* host,
                                      bool guestContext, std::function<void()> completion) {
    const auto done = [completion] {
        if (completion) completion();
    };
    // A pick in the gallery the operator opened has no print limit.
    const bool limited = guestContext || producer->sessionKind() != GuestMediaProducer::SessionKind::pickedSession;
    if (limited && producer->hasReachedMaxPrints()) {
        if (presenting)
            presenting->present(ModalAlert::tooManyPrints(done), true);
        else
            done();
        return;
    }
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    const bool hasUsable = !AirprintPrinters::usable(settings).empty();
    // The card needs a usable printer, a host to push it on and a maker that has been set; missing
    // settings count as more than one copy allowed. With a limit of 1 there is nothing to choose,
    // so the print starts directly.
    if ((!settings || settings->maxCopiesPerPrint != 1) && hasUsable && host && makePrintCopiesCard) {
        host->pushCard(makePrintCopiesCard(host, guestContext, producer, done));
        return;
    }
    QPointer<ViewController> weakPresenting(presenting);
    // Settings are read again here because they can change while the print runs, and the screen is
    // held weakly because it can close. The processing notice needs a completed print; a failed
    // one goes straight to done.
    print(producer, 1, presenting, view, [weakPresenting, hasUsable, done](bool completed) {
        const std::optional<DeviceSettings> now = Current::deviceSettings();
        if (completed && now && now->maxCopiesPerPrint == 1 && hasUsable && weakPresenting)
            weakPresenting->present(ModalAlert::printProcessing(done), true);
        else
            done();
    });
}

// Settles the QR address in a fixed order: a position that is off or unset gives no code, preview
// mode gives the preview address, being offline or without session links gives no code, and a
// known session address is used as it is. Only a live session without an address waits for one.
// Preview is tested before reachability, so a preview print carries its code even offline.
void GuestPrint::print(const std::shared_ptr<GuestMediaProducer>& producer, int numberOfPrints, ViewController* presenting, QWidget* view,
                               std::function<void(bool)> completion) {
    WLog(QStringLiteral("GuestMediaProducer print(): numberOfPrints=") + QString::number(numberOfPrints));
    auto request = std::make_shared<Request>();
    request->numberOfPrints = numberOfPrints;
    request->presenting = presenting;
    request->completion = std::move(completion);
    if (view) request->overlay = addSpinnerView(view, false, QColor(0, 0, 0, 102));

    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    std::optional<PrintQRCodePosition> position;
    if (settings && settings->_printQRCodePosition)
        position = platform::fromRawValue<PrintQRCodePosition>(*settings->_printQRCodePosition);
    if (!position || *position == PrintQRCodePosition::off) return printOnPrinter(producer, request, std::nullopt);
    if (Current::isPreviewMode()) return printOnPrinter(producer, request, GuestMediaProducer::previewQRCodeAddress);
    if (!Reachability::shared().isOnline() || !GalleryServiceFlags::sessionLinksOffered().load())
        return printOnPrinter(producer, request, std::nullopt);
    if (const std::optional<QString> url = producer->sessionUrl()) return printOnPrinter(producer, request, url);
    if (producer->isLiveSession()) return waitForSessionUrl(producer, request);
    printOnPrinter(producer, request, std::nullopt);
}

// Installs a block that prints when the address arrives and a timer that prints once the wait is
// over. Both steps run on the main thread, so the shared token needs no lock.
void GuestPrint::waitForSessionUrl(const std::shared_ptr<GuestMediaProducer>& producer, std::shared_ptr<Request> request) {
    // Whichever of the ready-block and the give-up step finds the token prints.
    auto box = std::make_shared<std::optional<QUuid>>(QUuid::createUuid());
    const QUuid token = **box;
    // Setting a new block replaces the old one, so a block already there, such as that of an
    // earlier print still waiting, is kept and run after this one.
    std::function<void()> kept = producer->sessionUrlReadyBlock();
    // The block is stored through the producer, so a strong reference inside it could keep the
    // producer alive by way of its own block.
    std::weak_ptr<GuestMediaProducer> weak = producer;
    producer->setSessionUrlReadyBlock([weak, box, token, kept, request] {
        onMain([weak, box, token, kept, request] {
            const std::shared_ptr<GuestMediaProducer> self = weak.lock();
            if (!self) return;
            // The token is cleared before printing, so the timer later finds an empty box, which
            // never equals a token, and returns.
            if (*box == token) {
                box->reset();
                WLog(QStringLiteral("GuestMediaProducer print(): sessionUrlReadyBlock called"));
                printOnPrinter(self, request, self->sessionUrl());
            }
            if (kept) kept();
        });
    });
    // The timer holds the producer strongly, so the request is still printed and answered if the
    // others let go of the producer during the wait.
    std::shared_ptr<GuestMediaProducer> self = producer;
    platform::DispatchQueue::main()->asyncAfter(GuestMediaProducer::sessionUrlWaitSeconds, [self, box, token, request] {
        if (*box != token) return;
        box->reset();
        WLog(QStringLiteral("GuestMediaProducer print(): gave up waiting for sessionUrlReadyBlock"));
        // The address is read once more and may still be empty; the print then goes out without a
        // code.
        printOnPrinter(self, request, self->sessionUrl());
    });
}

void GuestPrint::printOnPrinter(const std::shared_ptr<GuestMediaProducer>& producer, std::shared_ptr<Request> request, std::optional<QString> urlForQRCode) {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    std::shared_ptr<AirprintPrinter> printer;
    if (settings) printer = printersForTemplate(*settings, templateIdOf(*producer), true);
    // The template's printer holds for collages. Another item goes to the first usable printer
    // when there is one and otherwise keeps the template's.
    if (!producer->printingItemIsACollage() && settings) {
        const AirprintPrinters::List usable = AirprintPrinters::usable(settings);
        if (!usable.empty()) printer = usable.front();
    }
    const std::optional<GuestMediaProducer::Insets> insets = printer ? printer->printInsets() : std::nullopt;
    std::optional<platform::Image> qrCode;
    if (urlForQRCode) {
        // An address that yields no code image leaves qrCode empty, and the print goes on without
        // it.
        if (const std::optional<platform::Image> code = QRCode::image(*urlForQRCode))
            qrCode = QRCode::tintedQRCode(*code, Qt::black);
    }
    QString insetText = QStringLiteral("no insets");
    if (insets)
        insetText = QStringLiteral("using insets %1 %2 %3 %4")
                        .arg((*insets)[0])
                        .arg((*insets)[1])
                        .arg((*insets)[2])
                        .arg((*insets)[3]);
    WLog(QStringLiteral("GuestMediaProducer print: printer=") + (printer ? printer->name : QStringLiteral("nil")) +
         QStringLiteral(", ") + insetText + QStringLiteral(", printingItemIsACollage=") + flag(producer->printingItemIsACollage()) +
         QStringLiteral(", urlForQRCode=") + urlForQRCode.value_or(QStringLiteral("nil")));
    // Kept in the request so that sending and counting use the printer the data was rendered for,
    // even if the settings change meanwhile.
    request->printer = printer;

    std::weak_ptr<GuestMediaProducer> weak = producer;
    producer->generatePrintData(insets, printer, qrCode, [weak, request](std::optional<QByteArray> data, bool doubled) {
        if (!data) return showErrorAlert(request);
        request->doubled = doubled;
        const std::vector<QByteArray> items{*data};
        auto finished = [weak, request](bool completed, std::optional<platform::Error> error) {
            // Without the producer there is no print count to raise, yet the spinner still has to
            // go and the caller still needs its answer.
            if (const auto self = weak.lock())
                printFinished(self, request, completed, std::move(error));
            else if (error)
                showErrorAlert(request);
            else {
                request->removeOverlay();
                request->finish(completed);
            }
        };
        // Without a printer the print panel is used, with the presenting screen's view or with
        // null when that screen is gone.
        if (!request->printer) {
            QWidget* panelView = request->presenting ? request->presenting->view() : nullptr;
            AirprintPrinter::print(items, panelView, finished);
        } else {
            request->printer->printInBackground(items, request->numberOfPrints, finished);
        }
    });
}

void GuestPrint::printFinished(const std::shared_ptr<GuestMediaProducer>& producer, std::shared_ptr<Request> request, bool completed,
                                       std::optional<platform::Error> error) {
    if (error) return showErrorAlert(request);
    // Only prints that were made are counted in the cloud.
    const std::optional<Event> event = Current::event();
    // An event without an id has no document to update, so the cloud counters are skipped while
    // the producer's own count below still rises.
    if (completed && event && event->id) {
        if (const auto database = platform::cloud::Database::database()) {
            const QString key = GuestMediaProducer::printerKey(request->printer ? request->printer->name : QStringLiteral("Printer"));
            const auto by = platform::cloud::FieldValue::increment(qint64(request->numberOfPrints));
            database->collection(Event::collection)
                .document(*event->id)
                .updateData({{QStringLiteral("prints"), by}, {QStringLiteral("printsByPrinter.") + key, by}});
        }
    }
    request->removeOverlay();
    if (completed) {
        // Three copies of a doubled item add 3 * 2 = 6, three of a plain one add 3. The count is
        // raised before finish, so a completion that checks the limit sees the new value.
        producer->setPrintCount(producer->printCount() + qint64(request->numberOfPrints) * (request->doubled ? 2 : 1));
        // This mark makes handleAutoPrint skip the item next time.
        producer->addCompletedPrint();
    }
    request->finish(completed);
}

// Answers false when the guest taps OK, or at once when no screen is left to show the alert on.
void GuestPrint::showErrorAlert(std::shared_ptr<Request> request) {
    request->removeOverlay();
    if (!request->presenting) {
        request->finish(false);
        return;
    }
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Error")),
        localizedString(QStringLiteral("Sorry, there was a problem printing. Please try again.")));
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [request](platform::ui::AlertController*) { request->finish(false); }});
    request->presenting->present(alert, true);
}

// Runs the completion whether a print was made, skipped or failed, so the result of the automatic
// print doesn't hold up the caller's flow.
void GuestPrint::handleAutoPrint(const std::shared_ptr<GuestMediaProducer>& producer, ViewController* presenting, QWidget* view, std::function<void()> completion) {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    // Printing turned off stops the automatic print as well.
    if (settings && settings->autoPrint && settings->printingEnabled && producer->mediaIsPrintable()) {
        if (producer->hasCompletedPrint()) {
            if (completion) completion();
            return;
        }
        WLog(QStringLiteral("GuestMediaProducer handleAutoPrint: doing auto-print..."));
        // The automatic print asks for the full copy limit without showing the copies card: a
        // limit of 3 requests three copies.
        print(producer, int(settings->maxCopiesPerPrint), presenting, view, [completion](bool) {
            if (completion) completion();
        });
        return;
    }
    if (completion) completion();
}


}  // namespace tolva
