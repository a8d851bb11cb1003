/*
 * Talks IPP to a printer through libcups and shows Qt's print panel, offered to the program as a
 * table of three functions. A paper query or a job first splits the address into its parts, opens
 * a connection of its own, sends one request and closes the connection on return. Failures come
 * back as error values, with the IPP status as code for those that CUPS reports. The panel path
 * shares nothing with the IPP path: it draws the pictures itself once the dialog is accepted.
 */
#include "printing/print/PrintModule.h"

#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>
#include <cups/cups.h>
#include <memory>

namespace tolva::print {
namespace {

// Lets a unique_ptr close the connection on every return path, early errors included.
struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// CUPS calls this when a connection times out; returning 0 ends the wait instead of going on with
// it.
int giveUp(http_t*, void*) { return 0; }

// The header repeats the number so that its users need no CUPS header; this stops the build if the
// two ever differ.
static_assert(int(IPP_STATUS_ERROR_BUSY) == ippStatusBusy);

// Reads the status that CUPS keeps from the latest call on this thread, so it must run before
// another CUPS call replaces it. A busy printer thus gives ippStatusBusy as the error's code.
platform::Error lastError(const IppSettings& settings, const QString& context) {
    return platform::Error(settings.errorDomain, int(cupsLastError()),
                           context + QStringLiteral(": ") + QString::fromUtf8(cupsLastErrorString()));
}

// A printer address split the way CUPS needs it: the whole URI for the request, host and port for
// the connection, and the resource for the HTTP path.
struct Target {
    QByteArray uri;
    QByteArray host;
    QByteArray resource;
    int port = 631;
    bool encrypted = false;
};

std::optional<Target> targetOf(const QUrl& url) {
    if (url.host().isEmpty()) return std::nullopt;
    Target t;
    t.encrypted = url.scheme() == QLatin1String("ipps");
    if (!t.encrypted && url.scheme() != QLatin1String("ipp")) return std::nullopt;
    // CUPS takes plain C strings, so the parts are kept percent-encoded or, for the host, in ASCII
    // form.
    t.uri = url.toString(QUrl::FullyEncoded).toUtf8();
    t.host = url.host(QUrl::FullyEncoded).toUtf8();
    t.port = url.port(631);
    t.resource = url.path(QUrl::FullyEncoded).toUtf8();
    if (t.resource.isEmpty()) t.resource = "/";
    return t;
}

std::variant<Http, platform::Error> connectTo(const Target& t, const IppSettings& settings) {
    // ipps demands encryption from the start, while plain ipp encrypts only if the printer asks
    // for it. A null result means no connection within the connect timeout.
    http_t* http = httpConnect2(t.host.constData(), t.port, nullptr, AF_UNSPEC,
                                t.encrypted ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                settings.connectTimeoutMs, nullptr);
    if (!http)
        return platform::Error(settings.errorDomain, int(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE),
                               QStringLiteral("The printer cannot be reached: ") + QString::fromUtf8(t.host));
    // The connect timeout covers only the connection; this one limits each later wait for data.
    httpSetTimeout(http, settings.ioTimeoutSeconds, giveUp, nullptr);
    return Http(http);
}

// Keeps the address parts together with their connection, as a request needs both until its answer
// is read.
struct Session {
    Target target;
    Http http;
};

// The printer's address read and a connection made.
std::variant<Session, platform::Error> open(const QUrl& printer, const IppSettings& settings) {
    std::optional<Target> t = targetOf(printer);
    if (!t)
        return platform::Error(settings.errorDomain, int(IPP_STATUS_ERROR_BAD_REQUEST),
                               QStringLiteral("Not a printer address"));
    auto connection = connectTo(*t, settings);
    if (auto* e = std::get_if<platform::Error>(&connection)) return *e;
    return Session{std::move(*t), std::move(std::get<Http>(connection))};
}

// ippNewRequest has already added the charset and language, which IPP wants first; the printer's
// URI must follow them, so further attributes are added after this returns.
Ipp newRequest(ipp_op_t op, const Target& t) {
    Ipp request(ippNewRequest(op));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, t.uri.constData());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tolva");
    return request;
}

// IPP's success statuses are the lowest numbers, so one comparison covers them, including success
// with ignored or substituted attributes. No response at all counts as failure.
bool succeeded(ipp_t* response) { return response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE; }

std::variant<std::vector<QSize>, platform::Error> papers(const QUrl& printer, const IppSettings& settings) {
    auto opened = open(printer, settings);
    if (auto* e = std::get_if<platform::Error>(&opened)) return *e;
    auto& [target, http] = std::get<Session>(opened);

    Ipp request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, target);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "media-size-supported");
    // cupsDoRequest takes the request.
    Ipp response(cupsDoRequest(http.get(), request.release(), target.resource.constData()));
    if (!succeeded(response.get())) return lastError(settings, QStringLiteral("Get-Printer-Attributes"));

    std::vector<QSize> list;
    // A printer that does not report the attribute gives an empty list, not an error.
    ipp_attribute_t* sizes = ippFindAttribute(response.get(), "media-size-supported", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; sizes && i < ippGetCount(sizes); ++i) {
        ipp_t* size = ippGetCollection(sizes, i);
        ipp_attribute_t* x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
        ipp_attribute_t* y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
        // Custom sizes given as ranges have no integer value here, so they are skipped and only
        // fixed sizes remain.
        if (!x || !y) continue;
        const int w = ippGetInteger(x, 0);
        const int h = ippGetInteger(y, 0);
        if (w > 0 && h > 0) list.emplace_back(w, h);
    }
    return list;
}

std::optional<platform::Error> printJob(const QUrl& printer, const QByteArray& jpeg, const QString& jobName,
                                        const std::optional<QSize>& paperHundredths, const IppSettings& settings) {
    auto opened = open(printer, settings);
    if (auto* e = std::get_if<platform::Error>(&opened)) return *e;
    auto& [target, http] = std::get<Session>(opened);

    Ipp request = newRequest(IPP_OP_PRINT_JOB, target);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.toUtf8().constData());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/jpeg");
    if (paperHundredths) {
        // The size nests as media-size inside media-col. Each ippAddCollection keeps its own
        // reference, so the local owners can let go of theirs at the end of the block. Without a
        // chosen paper the printer uses its own default.
        Ipp size(ippNew());
        ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", paperHundredths->width());
        ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", paperHundredths->height());
        Ipp media(ippNew());
        ippAddCollection(media.get(), IPP_TAG_ZERO, "media-size", size.get());
        ippAddCollection(request.get(), IPP_TAG_JOB, "media-col", media.get());
    }
    // Unlike cupsDoRequest, this leaves the request with its owner. The length announces the JPEG
    // bytes that follow, and CONTINUE means that the printer is ready to take them.
    if (cupsSendRequest(http.get(), request.get(), target.resource.constData(), size_t(jpeg.size())) != HTTP_STATUS_CONTINUE)
        return lastError(settings, QStringLiteral("Print-Job"));
    if (cupsWriteRequestData(http.get(), jpeg.constData(), size_t(jpeg.size())) != HTTP_STATUS_CONTINUE)
        return lastError(settings, QStringLiteral("Print-Job"));
    // The printer's verdict on the job comes only after the whole document is sent.
    Ipp response(cupsGetResponse(http.get(), target.resource.constData()));
    if (!succeeded(response.get())) return lastError(settings, QStringLiteral("Print-Job"));
    return std::nullopt;
}

void presentPanel(QWidget* view, const QString& jobName, const std::vector<QByteArray>& items, PanelDone done) {
    // The panel offers the system's printers only: printing to a file would
    // show a path of this machine, and without a printer there is no panel.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        if (done) done(false, platform::Error(QStringLiteral("Print"), 2, QStringLiteral("No printer is set up on this machine")));
        return;
    }
    // Shared with the finished handler, because the dialog holds only a plain pointer and the
    // printer must outlive this function.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(jobName);
    printer->setOutputFormat(QPrinter::NativeFormat);
    auto* dialog = new QPrintDialog(printer.get(), view);
    // Replaces the whole option set, which leaves out printing to a file.
    dialog->setOptions(QAbstractPrintDialog::PrintCollateCopies);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
        QObject::connect(dialog, &QDialog::finished, dialog, [printer, items, done](int result) {
        if (result != QDialog::Accepted) {
            if (done) done(false, std::nullopt);
            return;
        }
        QPainter painter;
        if (!painter.begin(printer.get())) {
            if (done) done(false, platform::Error(QStringLiteral("Print"), 1, QStringLiteral("The printer could not be opened")));
            return;
        }
        bool first = true;
        for (const QByteArray& item : items) {
            const QImage image = QImage::fromData(item);
            if (image.isNull()) continue;
            // A new page starts only between pictures that decode, so an unreadable item leaves no
            // blank page: three items with a bad second one give two pages.
            if (!first) printer->newPage();
            first = false;
            const QRect page = painter.viewport();
            // Scales up or down to the largest size that fits: 1200 x 1800 on a 2400 x 3000 page
            // becomes 2000 x 3000, placed at the top left.
            const QSize fitted = image.size().scaled(page.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRect(page.topLeft(), fitted), image);
        }
        painter.end();
        if (done) done(true, std::nullopt);
    });
    dialog->open();
}

// The order must match the members of Api, which are filled by position.
const Api api{papers, printJob, presentPanel};

}  // namespace
}  // namespace tolva::print

// C linkage keeps the name unmangled and default visibility exports it, so that it can be looked
// up as moduleEntryName. The table is static and stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const tolva::print::Api* tolvaPrintModule() { return &tolva::print::api; }
