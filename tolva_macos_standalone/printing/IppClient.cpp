/*
 * Forwards printing requests to the separately loaded print module and turns its answers into the
 * program's own types. Each request first asks printing() for the module's function table; if
 * loading fails, that error becomes the request's result. The requests to a printer also pass one
 * shared set of limits and the error domain.
 */
#include "printing/IppClient.h"

#include "printing/print/PrintModule.h"
#include "support/ProgramModules.h"

namespace tolva {

namespace {

// Built once, on first use, and passed by reference to later calls; the domain in it is the one
// isBusy() compares with.
const print::IppSettings& settings() {
    static const print::IppSettings s{IppClient::errorDomain, IppClient::connectTimeoutMs, IppClient::ioTimeoutSeconds};
    return s;
}

// The print module, or the error that says it cannot be loaded.
std::variant<const print::Api*, platform::Error> printing() {
    QString error;
    const auto* module = programModuleApi<print::Api>(print::moduleFileName, print::moduleEntryName, &error);
    if (!module) return platform::Error(IppClient::errorDomain, 0, QStringLiteral("Printing is not available: ") + error);
    return module;
}

}  // namespace

// Both parts must match, since another domain may use the same code number for something else.
bool IppClient::isBusy(const platform::Error& error) {
    return error.domain == errorDomain && error.code == print::ippStatusBusy;
}

std::variant<std::vector<PrintPaper>, platform::Error> IppClient::papers(const QUrl& printer) {
    const auto module = printing();
    // Two failures can come back in the same form: the module did not load, or, below, the printer
    // could not be asked.
    if (const auto* e = std::get_if<platform::Error>(&module)) return *e;
    const auto sizes = std::get<const print::Api*>(module)->papers(printer, settings());
    if (const auto* e = std::get_if<platform::Error>(&sizes)) return *e;
    std::vector<PrintPaper> list;
    // The module gives sizes as whole hundredths of a millimetre: 10200 by 15200 is a sheet of 102
    // by 152 mm.
    for (const QSize& size : std::get<std::vector<QSize>>(sizes))
        list.push_back(PrintPaper::fromHundredthsOfMillimetre(size.width(), size.height()));
    return list;
}

std::optional<platform::Error> IppClient::printJob(const QUrl& printer, const QByteArray& jpeg, const QString& jobName,
                                                   const std::optional<PrintPaper>& paper) {
    const auto module = printing();
    if (const auto* e = std::get_if<platform::Error>(&module)) return *e;
    // A paper that does not know its size in hundredths is sent like no paper at all: the module
    // gets no size.
    const std::optional<QSize> hundredths = paper ? paper->hundredthsOfMillimetre : std::nullopt;
    return std::get<const print::Api*>(module)->printJob(printer, jpeg, jobName, hundredths, settings());
}

void IppClient::presentPanel(QWidget* view, const QString& jobName, const std::vector<QByteArray>& items,
                             std::function<void(bool, std::optional<platform::Error>)> done) {
    const auto module = printing();
    if (const auto* e = std::get_if<platform::Error>(&module)) {
        // When the module cannot be loaded, done runs before this method returns; otherwise it is
        // handed over to the module.
        if (done) done(false, *e);
        return;
    }
    std::get<const print::Api*>(module)->presentPanel(view, jobName, items, std::move(done));
}

}  // namespace tolva
