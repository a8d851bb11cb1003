/*
 * Holds the shared rules for a guest's media: whether printing is offered, whether the print limit
 * is reached and which sharing actions the event allows. The answers are worked out on each call
 * from the current settings and event plus what the concrete producer reports through its virtual
 * methods, so nothing is cached here.
 */
#include "printing/GuestMediaProducer.h"

#include "services/Presenter.h"
#include "platform/foundation/DispatchQueue.h"
#include "printing/AirprintPrinters.h"
#include "printing/PrinterChoice.h"
#include "session/Current.h"


namespace tolva {

namespace {

// No template and a template without an id give the same empty result.
std::optional<QString> templateIdOf(const GuestMediaProducer& producer) {
    const std::optional<Template> t = producer.producerTemplate();
    return t ? t->id : std::nullopt;
}

}  // namespace

bool GuestMediaProducer::hasReachedMaxPrints() const {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    return printCount() >= (settings ? settings->maxCopiesPerPrint : 4);
}

// "Booth #2 (left)" becomes "Booth 2 left". Different names can share a key: "A/1" and "A1" both
// give "A1".
QString GuestMediaProducer::printerKey(const QString& printerName) {
    QString key;
    for (const QChar c : printerName)
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(' ')) key += c;
    return key.isEmpty() ? QStringLiteral("Printer") : key;
}

// The print limit is not part of this answer; hasReachedMaxPrints() has to be asked separately.
bool GuestMediaProducer::canPrint() {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    const bool templatePrinterKnown = settings && printersForTemplate(*settings, templateIdOf(*this), false);
    if (!settings || !settings->printingEnabled) return false;
    if (settings->autoPrint && templatePrinterKnown && hasCompletedPrint()) return false;
    if (!mediaIsPrintable()) return false;
    // With no live printer bound, printing is offered even for a collage whose template has no
    // printer. Once one is bound, a collage needs a printer for its template, while other media do
    // not.
    if (AirprintPrinters::usable(settings).empty()) return true;
    return templatePrinterKnown || !printingItemIsACollage();
}

void GuestMediaProducer::makeShareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion) {
    // Queued even though the answer is ready, so the completion does not run inside this call.
    platform::DispatchQueue::main()->async([completion = std::move(completion)] {
        if (completion) completion({});
    });
}

QStringList GuestMediaProducer::availableGuestActions() const {
    const std::optional<Event> event = Current::event();
    if (!event) return {};
    const std::set<QString>& actions = event->settings.actions;
    QStringList list;
    if (actions.contains(QStringLiteral("airdrop"))) list << QStringLiteral("airdrop");
    if (!event->settings.brismereEnabled) return list;
    // Airdrop is already in the list and survives both this return and the one above. Without a
    // shared presenter the role is not tested and the other actions are added.
    if (const Presenter* root = Presenter::shared(); root && root->currentAppRole() == AppRole::camera)
        return list;
    // The order comes from this list; walking the sorted set would put qrCode before sms.
    for (const char* action : {"email", "sms", "qrCode"})
        if (actions.contains(QLatin1String(action))) list << QLatin1String(action);
    return list;
}

}  // namespace tolva
