#pragma once
// One IPP printer of this machine as the device settings store it: its name
// and address, its insets and centre-cut bleed in pixels and the templates it
// prints. Records are shared: the device settings' list, the printer screens
// and the print flow hold the same object. Main thread only.
//
// Stored form: "printerUrl" and "name" (required), "centerBleed", "insetTop",
// "insetRight", "insetBottom", "insetLeft" and "templatePrintOptions" (each
// falling back to its default; the four insets only all together).

#include "platform/foundation/Error.h"
#include "printing/TemplatePrintOptions.h"
#include "printing/UIPrinter.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {


class AirprintPrinter {
public:
    enum class PrinterError { noPrinter, noViewcontroller };
    static inline const QString errorDomain = QStringLiteral("AirprintPrinter.PrinterError");
    static platform::Error error(PrinterError error);

    // Completed flag and the print system's error, on the main queue.
    using PrintCompletion = std::function<void(bool completed, std::optional<platform::Error> error)>;

    QString name;
    QUrl encodedUrl;
    std::shared_ptr<UIPrinter> printer;
    double centerBleed = 0;
    qint64 insetTop = 0;
    qint64 insetRight = 0;
    qint64 insetBottom = 0;
    qint64 insetLeft = 0;
    std::map<QString, TemplatePrintOptions> templatePrintOptions;

    // The live printer's address when it gives one, else the stored one.
    QUrl url() const;
    // Top, right, bottom, left; none when all four are 0.
    std::optional<std::array<qint64, 4>> printInsets() const;

    bool operator==(const AirprintPrinter& other) const { return url() == other.url(); }
    bool isContained(const std::vector<std::shared_ptr<AirprintPrinter>>& list) const;

    // Throws DecodingError without "name" or "printerUrl"; binds the first
    // held live printer of exactly the stored address.
    static std::shared_ptr<AirprintPrinter> decode(const QVariantMap& document);
    QVariantMap encode() const;
    // The stored form without the log line.
    QVariantMap storedForm() const;

    // A new record for a live printer; none when it gives no address.
    static std::shared_ptr<AirprintPrinter> fromPrinter(const std::shared_ptr<UIPrinter>& printer);
    // The stored record of the same printer (an ipp and an ipps address that
    // are otherwise equal name one printer), given the picked printer as its
    // live printer; else a new record; none when it gives no address.
    static std::shared_ptr<AirprintPrinter> createPrinter(const std::shared_ptr<UIPrinter>& picked);
    // Whether a record's address and an address name the same printer.
    static bool isSamePrinter(const QUrl& recordUrl, const QUrl& address);

    // Each item `copies` times (a, a, b, b), one job per item, on the live
    // printer without a panel.
    void printInBackground(const std::vector<QByteArray>& items, int copies, PrintCompletion completion) const;
    // The print panel over `view`, the copies chosen in it.
    static void print(const std::vector<QByteArray>& items, class QWidget* view, PrintCompletion completion);
};

}  // namespace tolva
