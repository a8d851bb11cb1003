/*
 * Makes live printers from any address and lets only usable IPP addresses through when they are
 * read.
 */
#include "printing/UIPrinter.h"

namespace tolva {

std::shared_ptr<UIPrinter> UIPrinter::make(QUrl url, QString displayName) {
    return std::make_shared<UIPrinter>(std::move(url), std::move(displayName));
}

std::optional<QUrl> UIPrinter::printerSafeURLAccess(const std::shared_ptr<UIPrinter>& printer) {
    if (!printer) return std::nullopt;
    const QUrl& url = printer->url_;
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("ipp") && url.scheme() != QLatin1String("ipps")) return std::nullopt;
    return url;
}

}  // namespace tolva
