/*
 * Shows a small panel on a dimmed backdrop and copies the local files among its items into a
 * folder. loadView builds the panel; its save button runs saveToFolder, which asks for the folder,
 * hands the items to saveItems and dismisses the sheet, while the cancel button only dismisses.
 */
#include "platform/ui/ShareSheet.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform::ui {

ShareSheet::ShareSheet(QList<QUrl> items, QStringList excludedActivityTypes, QObject* parent)
    : ViewController(parent), items_(std::move(items)), excluded_(std::move(excludedActivityTypes)) {
    modalPresentationStyle = PresentationStyle::pageSheet;
}

bool ShareSheet::saveItems(const QList<QUrl>& items, const QString& folder) {
    bool all = true;
    for (const QUrl& url : items) {
        if (!url.isLocalFile()) continue;
        const QString target = QDir(folder).filePath(QFileInfo(url.toLocalFile()).fileName());
        // QFile::copy does not replace an existing file, so without this a second save into the
        // same folder would fail.
        QFile::remove(target);
        // The copy stands left of && so that it runs even after a failure: if the second of three
        // files fails, the third is still copied and the result is false.
        all = QFile::copy(url.toLocalFile(), target) && all;
    }
    return all;
}

void ShareSheet::saveToFolder() {
    const QString folder = chooseFolder ? chooseFolder(view())
                                        : QFileDialog::getExistingDirectory(view(), tr("Save to Folder"));
    // An empty folder means the choice was cancelled: nothing is copied, yet the sheet closes.
    if (!folder.isEmpty()) saveItems(items_, folder);
    dismiss(true);
}

void ShareSheet::loadView() {
    auto* backdrop = new QWidget;
    backdrop->setObjectName(QStringLiteral("shareBackdrop"));
    backdrop->setStyleSheet(QStringLiteral("#shareBackdrop { background-color: rgba(0,0,0,90); }"));
    auto* outer = new QVBoxLayout(backdrop);
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("sharePanel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(QStringLiteral("#sharePanel { background: white; border-radius: 14px; } QLabel { color: black; }"));
    panel->setFixedWidth(400);
    auto* box = new QVBoxLayout(panel);
    box->addWidget(new QLabel(tr("%n item(s)", nullptr, int(items_.size()))));
    auto* save = new QPushButton(tr("Save to Folder"));
    save->setAccessibleName(QStringLiteral("Save to Folder"));
    connect(save, &QPushButton::clicked, this, [this] { saveToFolder(); });
    box->addWidget(save);
    auto* cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { dismiss(true); });
    box->addWidget(cancel);
    outer->addWidget(panel, 0, Qt::AlignCenter);
    setView(backdrop);
}

}  // namespace platform::ui
