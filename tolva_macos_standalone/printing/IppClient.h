#pragma once
// The IPP requests printing sends to a printer by its ipp:// or ipps://
// address, through libcups, and the system's print panel; both in the print
// module, loaded on first use. Each request blocks its thread: connecting
// gives up after connectTimeoutMs, a reply that stalls after
// ioTimeoutSeconds.

#include "platform/foundation/Error.h"
#include "printing/PrintPaper.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QWidget;

namespace tolva {

class IppClient {
public:
    static constexpr int connectTimeoutMs = 10000;
    static constexpr double ioTimeoutSeconds = 30.0;
    static inline const QString errorDomain = QStringLiteral("IPP");

    // The sizes of "media-size-supported" (fixed sizes only).
    static std::variant<std::vector<PrintPaper>, platform::Error> papers(const QUrl& printer);
    // Whether the printer refused a job only because it is busy with another.
    static bool isBusy(const platform::Error& error);
    // One Print-Job of one JPEG document; none when the printer accepted it.
    static std::optional<platform::Error> printJob(const QUrl& printer, const QByteArray& jpeg, const QString& jobName,
                                                   const std::optional<PrintPaper>& paper);
    // The system's print panel over `view` (main thread); the items
    // (encoded pictures) go one a page, fitted, when the person prints.
    static void presentPanel(QWidget* view, const QString& jobName, const std::vector<QByteArray>& items,
                             std::function<void(bool printed, std::optional<platform::Error> error)> done);
};

}  // namespace tolva
