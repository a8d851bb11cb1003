#include "printing/PrinterPickerController.h"

#include "session/LocalizedStrings.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace tolva {

void PrinterPickerController::present(QWidget* from, Completion completion) {
    auto* dialog = new QDialog(from);
    dialog->setObjectName(QStringLiteral("PrinterPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(localizedString(QStringLiteral("Printer address (ipp:// or ipps://)"))));
    auto* address = new QLineEdit;
    address->setObjectName(QStringLiteral("address"));
    address->setPlaceholderText(QStringLiteral("ipp://printer.local/ipp/print"));
    layout->addWidget(address);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(dialog, &QDialog::finished, dialog, [address, completion](int result) {
        if (!completion) return;
        if (result != QDialog::Accepted) return completion(false, nullptr, std::nullopt);
        const QUrl url(address->text().trimmed(), QUrl::StrictMode);
        completion(true, UIPrinter::make(url, url.host()), std::nullopt);
    });
    dialog->open();
}

}  // namespace tolva
