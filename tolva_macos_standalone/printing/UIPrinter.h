#pragma once
// A live IPP printer that the operator picked in this run: its address
// (ipp:// or ipps://) and the name it is shown by. Nothing is stored.

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace tolva {

class UIPrinter {
public:
    static std::shared_ptr<UIPrinter> make(QUrl url, QString displayName);

    const QString& displayName() const { return displayName_; }
    // The address as the printer gives it; see printerSafeURLAccess.
    const QUrl& rawUrl() const { return url_; }

    // The only way the printing code reads a live printer's address: none
    // when the printer is missing or its address is no usable ipp or ipps
    // address with a host.
    static std::optional<QUrl> printerSafeURLAccess(const std::shared_ptr<UIPrinter>& printer);

    UIPrinter(QUrl url, QString displayName) : url_(std::move(url)), displayName_(std::move(displayName)) {}

private:
    QUrl url_;
    QString displayName_;
};

}  // namespace tolva
