/*
 * Shows a small dialog with one address field and reports the result through the completion. The
 * dialog opens without blocking, so the typed text is read only in the handler of its finished
 * signal, which serves both buttons. The dialog owns its widgets and deletes itself on closing.
 */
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
    // The style sheet below selects by this object name, so the two must change together.
    dialog->setObjectName(QStringLiteral("PrinterPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(localizedString(QStringLiteral("Add Printer")));
    // Its own colours: the screens' style sheets (white text on dark
    // overlays) would otherwise reach into the dialog.
    dialog->setAttribute(Qt::WA_StyledBackground, true);
    // Each rule starts from the dialog's name, so it reaches the dialog and its children but no
    // other widget.
    dialog->setStyleSheet(QStringLiteral(
        "#PrinterPicker { background: white; }"
        "#PrinterPicker QLabel { color: black; background: transparent; }"
        "#PrinterPicker QLineEdit { color: black; background: white; border: 1px solid #B2B2B2; border-radius: 4px; padding: 6px; }"
        "#PrinterPicker QPushButton { color: black; background: #F2F2F2; border: 1px solid #B2B2B2; border-radius: 4px; padding: 6px 16px; }"));
    dialog->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // The widgets are made without a parent; adding them to the layout gives them to the dialog.
    layout->addWidget(new QLabel(localizedString(QStringLiteral("Printer address (ipp:// or ipps://)"))));
    auto* address = new QLineEdit;
    address->setObjectName(QStringLiteral("address"));
    address->setPlaceholderText(QStringLiteral("ipp://printer.local/ipp/print"));
    layout->addWidget(address);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The field can be captured as a plain pointer because it is a child of the dialog that sends
    // the signal. With the dialog as context, the connection ends when the dialog does.
    QObject::connect(dialog, &QDialog::finished, dialog, [address, completion](int result) {
        if (!completion) return;
        if (result != QDialog::Accepted) return completion(false, nullptr, std::nullopt);
        // Strict mode leaves the URL invalid for malformed text instead of repairing it.
        // UIPrinter::make stores the address as it comes; UIPrinter::printerSafeURLAccess does the
        // refusing later. The host doubles as the display name.
        const QUrl url(address->text().trimmed(), QUrl::StrictMode);
        completion(true, UIPrinter::make(url, url.host()), std::nullopt);
    });
    dialog->open();
}

}  // namespace tolva
