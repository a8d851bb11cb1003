/*
 * Keeps a printer's name, address and layout options in a record that can be stored without the
 * live printer object and linked to one again later. decode and fromPrinter build records,
 * createPrinter reuses a known record for a picked printer, and storedForm writes one back. Both
 * print paths set up the one shared PrintInteractionController, give it the items and wrap the
 * completion in a log line. Background printing needs a live printer with a readable address,
 * foreground printing a view to present on.
 */
#include "printing/AirprintPrinter.h"

#include "model/DecodingError.h"
#include "model/DocumentReader.h"
#include "printing/AirprintPrinters.h"
#include "printing/PrintDelegate.h"
#include "printing/PrintInteractionController.h"
#include "printing/UIPrinterHolder.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QUrl>

namespace tolva {

namespace {

namespace Keys {
// decode and storedForm share these names, so after renaming one its value is no longer found in
// records that are already stored.
const QString printerUrl = QStringLiteral("printerUrl");
const QString name = QStringLiteral("name");
const QString centerBleed = QStringLiteral("centerBleed");
const QString insetTop = QStringLiteral("insetTop");
const QString insetRight = QStringLiteral("insetRight");
const QString insetBottom = QStringLiteral("insetBottom");
const QString insetLeft = QStringLiteral("insetLeft");
const QString templatePrintOptions = QStringLiteral("templatePrintOptions");
}  // namespace Keys

void log(const QString& line) { WLog(line); }

QString text(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Logs the print system's answer, then passes it on.
AirprintPrinter::PrintCompletion loggingAnswer(const QString& kind, AirprintPrinter::PrintCompletion completion) {
    // Both callbacks are captured by value because the answer can come after the print call has
    // returned. An empty completion is allowed; the answer is then just logged.
    return [kind, completion](bool completed, std::optional<platform::Error> failure) {
        if (failure)
            log(QStringLiteral("AirprintPrinter ") + kind + QStringLiteral(" print ERROR: ") + failure->localizedDescription());
        else
            log(QStringLiteral("AirprintPrinter ") + kind + QStringLiteral(" print: completed, succcess=") +
                (completed ? QStringLiteral("true") : QStringLiteral("false")));
        if (completion) completion(completed, std::move(failure));
    };
}

// Both controller set-ups: the shared paper choice and a fresh photo job.
PrintInteractionController& setUpController() {
    // The controller is shared between jobs, so the delegate and print info are set again for each
    // one. The items are not touched here; the caller must set them before printing, or those of
    // the previous job remain.
    PrintInteractionController& controller = PrintInteractionController::shared();
    controller.delegate = &PrintDelegate::shared();
    controller.printInfo = PrintInfo{PrintInfo::OutputType::photo, QStringLiteral("Tolva.Events print")};
    return controller;
}

}  // namespace

platform::Error AirprintPrinter::error(PrinterError error) { return platform::Error(errorDomain, int(error)); }

// The live printer's address wins over the stored one, which serves when no printer is linked or
// its address cannot be read.
QUrl AirprintPrinter::url() const {
    if (printer) {
        if (const std::optional<QUrl> live = UIPrinter::printerSafeURLAccess(printer)) return *live;
    }
    return encodedUrl;
}

// Four zeros mean that no insets are set. One non-zero side is enough to return all four, in the
// order top, right, bottom, left: a top of 5 alone gives 5, 0, 0, 0.
std::optional<std::array<qint64, 4>> AirprintPrinter::printInsets() const {
    if (insetTop == 0 && insetRight == 0 && insetBottom == 0 && insetLeft == 0) return std::nullopt;
    return std::array<qint64, 4>{insetTop, insetRight, insetBottom, insetLeft};
}

// Compares the records themselves, not their pointers, and skips null entries.
bool AirprintPrinter::isContained(const std::vector<std::shared_ptr<AirprintPrinter>>& list) const {
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p && *p == *this; });
}

std::shared_ptr<AirprintPrinter> AirprintPrinter::decode(const QVariantMap& document) {
    const DocumentReader reader(document);
    auto record = std::make_shared<AirprintPrinter>();
    record->name = reader.required<QString>(Keys::name);
    record->encodedUrl = reader.required<QUrl>(Keys::printerUrl);
    record->centerBleed = reader.tolerant<double>(Keys::centerBleed).value_or(0);
    const auto left = reader.tolerant<qint64>(Keys::insetLeft);
    const auto right = reader.tolerant<qint64>(Keys::insetRight);
    const auto top = reader.tolerant<qint64>(Keys::insetTop);
    const auto bottom = reader.tolerant<qint64>(Keys::insetBottom);
    // The insets are taken as a set: if one is missing or unreadable, all four keep their
    // defaults, so a page is never laid out with a partly read set.
    if (left && right && top && bottom) {
        record->insetLeft = *left;
        record->insetRight = *right;
        record->insetTop = *top;
        record->insetBottom = *bottom;
    }
    if (const auto options = reader.tolerant<QVariantMap>(Keys::templatePrintOptions)) {
        try {
            // Decoded into a local map first, so one bad entry leaves the record's options as they
            // were instead of half filled.
            std::map<QString, TemplatePrintOptions> decoded;
            for (auto it = options->cbegin(); it != options->cend(); ++it)
                decoded[it.key()] = ValueCoding<TemplatePrintOptions>::decode(*it, it.key());
            record->templatePrintOptions = std::move(decoded);
        } catch (const DecodingError&) {
        }
    }
    for (const std::shared_ptr<UIPrinter>& held : UIPrinterHolder::shared().printers) {
        // Links the record to the first held printer with exactly this address; ipp and ipps are
        // not treated as equal here, unlike in createPrinter. A held printer whose address cannot
        // be read never matches. Without a match the record has no live printer and cannot print
        // in the background until one is linked.
        if (UIPrinter::printerSafeURLAccess(held) == record->encodedUrl) {
            record->printer = held;
            log(QStringLiteral("AirprintPrinter: init from UIPrinterHolder, airprintUrl=") + text(record->encodedUrl));
            return record;
        }
    }
    log(QStringLiteral("AirprintPrinter: init from decoder, airprintUrl=") + text(record->encodedUrl));
    return record;
}

// Saves url() and not encodedUrl, so a linked printer's current address replaces the one that was
// read. All four insets are written even when zero, as decode accepts them only together.
QVariantMap AirprintPrinter::storedForm() const {
    QVariantMap options;
    for (const auto& [id, option] : templatePrintOptions) options.insert(id, option.encode());
    return {{Keys::name, name},
            {Keys::centerBleed, centerBleed},
            {Keys::insetTop, insetTop},
            {Keys::insetRight, insetRight},
            {Keys::insetBottom, insetBottom},
            {Keys::insetLeft, insetLeft},
            {Keys::templatePrintOptions, options},
            {Keys::printerUrl, ValueCoding<QUrl>::encode(url())}};
}

QVariantMap AirprintPrinter::encode() const {
    QVariantMap stored = storedForm();
    log(QStringLiteral("AirprintPrinter: encoding with url=") + text(url()));
    return stored;
}

// Gives null when the address cannot be read. Bleed, insets and template options keep their
// defaults, and the new record is not added to any list here.
std::shared_ptr<AirprintPrinter> AirprintPrinter::fromPrinter(const std::shared_ptr<UIPrinter>& printer) {
    const std::optional<QUrl> url = UIPrinter::printerSafeURLAccess(printer);
    if (!url) return nullptr;
    auto record = std::make_shared<AirprintPrinter>();
    record->encodedUrl = *url;
    record->name = printer->displayName();
    record->printer = printer;
    log(QStringLiteral("AirprintPrinter: init with UIPrinter, url=") + text(*url));
    return record;
}

// Equal addresses always match. Otherwise both must be ipp or ipps and agree in everything but the
// scheme, so the same host, port and path under ipp and ipps are one printer, while http and ipp
// are not. A port written out in one address and left out in the other also makes them differ.
bool AirprintPrinter::isSamePrinter(const QUrl& recordUrl, const QUrl& address) {
    if (recordUrl == address) return true;
    const auto ippFamily = [](const QUrl& u) {
        return u.scheme() == QLatin1String("ipp") || u.scheme() == QLatin1String("ipps");
    };
    if (recordUrl.scheme().isEmpty() || address.scheme().isEmpty()) return false;
    if (!ippFamily(recordUrl) || !ippFamily(address)) return false;
    // Works on copies with one common scheme, so that the comparison covers all the remaining
    // parts of the address.
    QUrl a = recordUrl;
    QUrl b = address;
    a.setScheme(QStringLiteral("ipp"));
    b.setScheme(QStringLiteral("ipp"));
    if (!a.isValid() || !b.isValid() || a != b) return false;
    log(QStringLiteral(
        "AirprintPrinter createPrinter: detected ipp<-->ipps case, considering this to be the printer that already exists"));
    return true;
}

// Gives null when the picked printer has no readable address. Without device settings the known
// records are not searched and the result is a new record.
std::shared_ptr<AirprintPrinter> AirprintPrinter::createPrinter(const std::shared_ptr<UIPrinter>& picked) {
    const std::optional<QUrl> url = UIPrinter::printerSafeURLAccess(picked);
    if (!url) return nullptr;
    // Hands the printer to the holder that decode searches, so that a record read later can be
    // linked to it.
    UIPrinterHolder::shared().remember(picked);
    if (Current::deviceSettings()) {
        for (const std::shared_ptr<AirprintPrinter>& record : AirprintPrinters::current()) {
            if (!isSamePrinter(record->url(), *url)) continue;
            log(QStringLiteral("AirprintPrinter createPrinter: found existing printer for url=") + text(*url));
            // The known record takes over the picked printer and keeps its name, bleed, insets and
            // template options. Since the record is shared, others holding it see the new printer
            // too.
            record->printer = picked;
            return record;
        }
    }
    log(QStringLiteral("AirprintPrinter createPrinter: created new printer with url=") + text(*url));
    return fromPrinter(picked);
}

void AirprintPrinter::printInBackground(const std::vector<QByteArray>& items, int copies,
                                        PrintCompletion completion) const {
    // Checked before the shared controller is touched, so a record without a usable printer
    // reports noPrinter and leaves the controller as it was.
    const std::optional<QUrl> address = UIPrinter::printerSafeURLAccess(printer);
    if (!address) {
        log(QStringLiteral("AirprintPrinter background print: ERROR, no printer found"));
        if (completion) completion(false, error(PrinterError::noPrinter));
        return;
    }
    PrintInteractionController& controller = setUpController();
    // Copies are made by repeating each item in place: items A and B with 2 copies become A, A, B,
    // B. A count below 1 leaves the list empty.
    std::vector<QByteArray> repeated;
    for (const QByteArray& item : items)
        for (int i = 0; i < copies; ++i) repeated.push_back(item);
    controller.printingItems = std::move(repeated);
    log(QStringLiteral("AirprintPrinter background print: url=") + text(*address));
    controller.printToPrinter(printer, loggingAnswer(QStringLiteral("background"), std::move(completion)));
}

// The record's own printer is not passed on; the controller gets just the items and the view.
// Without a view the completion runs with noViewcontroller before this method returns.
void AirprintPrinter::print(const std::vector<QByteArray>& items, QWidget* view, PrintCompletion completion) {
    PrintInteractionController& controller = setUpController();
    controller.printingItems = items;
    log(QStringLiteral("AirprintPrinter print(): foreground print"));
    if (!view) {
        log(QStringLiteral("AirprintPrinter print: ERROR, viewController.view = nil"));
        if (completion) completion(false, error(PrinterError::noViewcontroller));
        return;
    }
    controller.present(view, loggingAnswer(QStringLiteral("foreground"), std::move(completion)));
}

}  // namespace tolva
