#pragma once
// What the print module ("tolva-print.so": libcups and Qt's print support)
// offers the program. The program loads it when it first prints or shows the
// print panel, so that a start that never prints does not load those
// libraries.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QWidget;

namespace tolva::print {

inline constexpr const char* moduleFileName = "tolva-print.so";
inline constexpr const char* moduleEntryName = "tolvaPrintModule";

// The IPP status of a printer busy with another job.
inline constexpr int ippStatusBusy = 0x0507;

// How the IPP requests behave and name their errors.
struct IppSettings {
    QString errorDomain;
    int connectTimeoutMs = 0;
    double ioTimeoutSeconds = 0;
};

using PanelDone = std::function<void(bool printed, std::optional<platform::Error> error)>;

struct Api {
    // The fixed sizes of "media-size-supported", in hundredths of a millimetre.
    std::variant<std::vector<QSize>, platform::Error> (*papers)(const QUrl& printer, const IppSettings& settings);
    // One Print-Job of one JPEG document; none when the printer accepted it.
    std::optional<platform::Error> (*printJob)(const QUrl& printer, const QByteArray& jpeg, const QString& jobName,
                                               const std::optional<QSize>& paperHundredths,
                                               const IppSettings& settings);
    // The system's print panel over `view`; the items (encoded pictures) go
    // one a page, fitted, when the person prints.
    void (*presentPanel)(QWidget* view, const QString& jobName, const std::vector<QByteArray>& items, PanelDone done);
};

}  // namespace tolva::print
