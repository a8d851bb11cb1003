/*
 * Shows the photo library as a grid and turns the picked entry into a temporary copy of a movie or
 * the JPEG bytes of an image. The screen reports once, with an asset id or with an empty list for
 * a cancel. AssetPicker then looks up the id, does the file work on the global queue and returns
 * to the main queue for the completion. The caller must keep AssetPicker in a shared_ptr until
 * then, since the screen and the queued work hold it only weakly.
 */
#include "widgets/AssetPicker.h"

#include "session/LocalizedStrings.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "support/WLog.h"
#include "widgets/SpinnerView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace tolva {

PhotoPickerViewController::PhotoPickerViewController(AssetPickerFilter filter, QObject* parent)
    : ViewController(parent), filter_(filter) {}

void PhotoPickerViewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root);
    auto* bar = new QHBoxLayout;
    auto* cancelButton = new QPushButton(localizedString("Cancel"), root);
    cancelButton->setObjectName("cancel");
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    bar->addWidget(cancelButton);
    bar->addStretch(1);
    column->addLayout(bar);
    grid_ = new QListWidget(root);
    grid_->setViewMode(QListView::IconMode);
    grid_->setIconSize(QSize(120, 120));
    grid_->setResizeMode(QListView::Adjust);
    for (const auto& asset : platform::PhotoLibrary::shared().assets()) {
        const bool image = asset.mediaType == platform::AssetMediaType::image;
        if ((filter_ == AssetPickerFilter::images && !image) || (filter_ == AssetPickerFilter::videos && image))
            continue;
        auto* item = new QListWidgetItem(QFileInfo(asset.filePath).fileName(), grid_);
        item->setData(Qt::UserRole, asset.localIdentifier);
        if (image) {
            QImageReader reader(asset.filePath);
            const QSize full = reader.size();
            // Has the reader deliver a thumbnail instead of the full picture: 4000x3000 becomes
            // 120x90. If the size cannot be read from the file, it is decoded unscaled.
            if (full.isValid()) reader.setScaledSize(full.scaled(120, 120, Qt::KeepAspectRatio));
            item->setIcon(QIcon(QPixmap::fromImage(reader.read())));
        }
    }
    connect(grid_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(grid_->row(item)); });
    column->addWidget(grid_, 1);
    setView(root);
}

void PhotoPickerViewController::pick(int row) {
    if (finished_ || !grid_ || !grid_->item(row)) return;
    // Set before the callback, so further clicks or a cancel while the asset is being prepared
    // report nothing. A row outside the grid returns above and leaves the screen usable.
    finished_ = true;
    if (didFinishPicking) didFinishPicking(this, {grid_->item(row)->data(Qt::UserRole).toString()});
}

void PhotoPickerViewController::cancel() {
    if (finished_) return;
    finished_ = true;
    if (didFinishPicking) didFinishPicking(this, {});
}

void AssetPicker::present(const std::function<void(platform::ui::ViewController*)>& from, AssetPickerFilter filter,
                          Completion completion) {
    // One completion is held at a time; another present() replaces it.
    completionBlock = std::move(completion);
    auto* picker = new PhotoPickerViewController(filter);
    // The picker holds its delegate weakly.
    std::weak_ptr<AssetPicker> weak = weak_from_this();
    picker->didFinishPicking = [weak](PhotoPickerViewController* p, const QStringList& results) {
        if (auto self = weak.lock()) self->didFinishPicking(p, results);
    };
    from(picker);
}

void AssetPicker::didFinishPicking(PhotoPickerViewController* picker, const QStringList& results) {
    const auto none = [this] {
        if (completionBlock) completionBlock(nullptr, std::nullopt);
    };
    // An empty list is how cancel() reports. All the early exits here come before the spinner
    // exists, so the completion gets a null one.
    if (results.isEmpty() || results.first().isEmpty()) return none();
    const QString assetId = results.first();
    const auto asset = platform::PhotoLibrary::shared().asset(assetId);
    if (!asset) return none();
    const bool isMovie = asset->isMPEG4Movie();
    const bool isImage = asset->mediaType == platform::AssetMediaType::image;
    // A video for which isMPEG4Movie() is false is listed in the grid but ends here without an
    // asset, just as a cancel does.
    if (!isMovie && !isImage) return none();

    QPointer<QWidget> spinner = addSpinnerView(picker->view(), false, QColor(0, 0, 0, 102));
    std::weak_ptr<AssetPicker> weak = weak_from_this();
    const QString source = asset->filePath;
    // The worker only carries the spinner pointer along; it is used again on the main queue,
    // because widgets may be touched only on the main thread.
    platform::DispatchQueue::global()->async([weak, spinner, source, assetId, isMovie] {
        std::optional<QString> error;
        PickedAsset picked;
        picked.assetId = assetId;
        if (isMovie) {
            // A copy of our own under a fresh name: never an older file.
            QDir().mkpath(platform::Folders::temporary());
            const QString suffix = QFileInfo(source).suffix();
            const QString target = QDir(platform::Folders::temporary())
                                       .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + "." + suffix);
            if (QFile::copy(source, target)) picked.url = QUrl::fromLocalFile(target);
            else error = QStringLiteral("The file could not be copied.");
            picked.mimeType = MimeType::mp4;
        } else {
            // The most compatible form: JPEG bytes.
            QFile file(source);
            QByteArray bytes;
            if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
            // Bytes that already begin as a JPEG pass through unchanged, which avoids the loss of
            // a second encoding. A file that cannot be opened leaves the bytes empty, so it goes
            // to the decoding branch and ends with that branch's error.
            if (bytes.startsWith("\xFF\xD8\xFF")) {
                picked.data = bytes;
            } else {
                const QImage image = QImage::fromData(bytes);
                QBuffer out;
                out.open(QIODevice::WriteOnly);
                if (!image.isNull() && image.save(&out, "JPEG", 90)) picked.data = out.data();
                else error = QStringLiteral("The image could not be read.");
            }
            picked.mimeType = MimeType::jpg;
        }
        platform::DispatchQueue::main()->async([weak, spinner, error, isMovie, picked] {
            // If AssetPicker has gone in the meantime, the completion is not called and just the
            // spinner is removed.
            if (auto self = weak.lock())
                self->finish(spinner, error, isMovie, error ? std::nullopt : std::optional(picked));
            else if (spinner)
                spinner->deleteLater();
        });
    });
}

void AssetPicker::finish(QPointer<QWidget> spinner, std::optional<QString> error, bool movie,
                         std::optional<PickedAsset> picked) {
    if (error) {
        WLog(QString(movie ? "Error picking video:" : "Error picking image:") + " - " + *error);
        if (spinner) {
            // Hidden at once, since deleteLater() waits for the event loop and the completion runs
            // before that.
            spinner->hide();
            spinner->deleteLater();
        }
        if (completionBlock) completionBlock(nullptr, std::nullopt);
        return;
    }
    // On success the spinner is still showing, and removing it is left to the completion. It may
    // be null if the picker's view was destroyed during the work.
    if (completionBlock) completionBlock(spinner, picked);
}

}  // namespace tolva
