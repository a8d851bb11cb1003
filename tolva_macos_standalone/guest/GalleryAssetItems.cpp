/*
 * Turns a photo-library asset into a square tile preview or into a session built for a picked
 * item. File work runs on a global queue, and every answer goes back through the main queue, where
 * sessions are built and print counts are read. Videos are not decoded: a preview points at the
 * library's own file, while a picked session gets a copy in the temporary folder. Photos are
 * decoded and cropped for a preview, but handed over as raw file bytes for a session.
 */
#include "guest/GalleryAssetItems.h"

#include "guestsession/GalleryPrintCounts.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QImageReader>

namespace tolva {

namespace {

void onMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

}  // namespace

// Coordinates are fractions of each side. A 4000x3000 photo gives {0.25, 0, 0.75, 1}, which is
// 3000x3000 pixels starting at x 1000; a 3000x4000 one gives {0, 0, 1, 0.75}, its top 3000 rows. A
// size without area gives the whole unit square, which also avoids dividing by zero.
QRectF squareCropRect(QSize pixels) {
    const double w = pixels.width(), h = pixels.height();
    if (w <= 0 || h <= 0) return {0, 0, 1, 1};
    if (h < w) return {1 - h / w, 0, h / w, 1};
    return {0, 0, 1, w / h};
}

QString temporaryVideoFileName(const QString& localIdentifier) {
    QString name;
    // Dropping the punctuation keeps a slash in the identifier from becoming a folder separator:
    // "AB-12/L0/001" becomes "AB12L0001.mp4".
    for (const QChar c : localIdentifier)
        if (c.isLetterOrNumber()) name += c;
    return name + QStringLiteral(".mp4");
}

void requestPreviewImage(const platform::PhotoAsset& asset, QSize size,
                         std::function<void(std::optional<GalleryItemPreview>)> completion) {
    platform::DispatchQueue::global()->async([asset, size, completion = std::move(completion)] {
        std::optional<GalleryItemPreview> preview;
        if (asset.mediaType == platform::AssetMediaType::video) {
            preview = GalleryItemPreview{std::nullopt, QUrl::fromLocalFile(asset.filePath)};
        } else if (asset.mediaType == platform::AssetMediaType::image) {
            QImageReader reader(asset.filePath);
            // Must be set before read(), so that the stored orientation is applied first and the
            // crop is measured on the upright picture.
            reader.setAutoTransform(true);
            const QImage full = reader.read();
            // An image that cannot be read still answers a preview, only one without a picture;
            // none is kept for other media types.
            preview = GalleryItemPreview{};
            if (!full.isNull()) {
                const QRectF n = squareCropRect(full.size());
                const QRect crop(qRound(n.x() * full.width()), qRound(n.y() * full.height()), qRound(n.width() * full.width()),
                                 qRound(n.height() * full.height()));
                QImage square = full.copy(crop);
                // The square is scaled to cover `size`, so a 200x100 request yields 200x200. An
                // empty or invalid size keeps the crop at full resolution.
                if (size.isValid() && !size.isEmpty())
                    square = square.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                preview->image = square;
            }
        }
        onMain([completion, preview] { completion(preview); });
    });
}

void makePickerSession(AssetPickInput input, std::function<void(std::shared_ptr<PickerSession>)> completion) {
    platform::DispatchQueue::global()->async([input = std::move(input), completion = std::move(completion)] {
        const auto make = [input](std::optional<QByteArray> data, std::optional<QUrl> url) {
            return std::make_shared<PickerSession>(input.event, input.itemTemplate, input.mimeType, input.isCollage,
                                                   input.guestSessionUuid, std::move(data), std::move(url), input.sessionId,
                                                   input.sessionUrl, input.openedInGuestContext);
        };
        if (input.asset.mediaType == platform::AssetMediaType::video) {
            const QString target = QDir(platform::Folders::temporary()).filePath(temporaryVideoFileName(input.asset.localIdentifier));
            if (!QFile::exists(target)) {
                // The library's movies are MPEG-4 already: the export is a copy.
                QString error;
                if (!input.asset.isMPEG4Movie()) error = QStringLiteral("not an MPEG-4 movie");
                // A pick that exported it meanwhile leaves the file in place.
                else if (!QFile::copy(input.asset.filePath, target) && !QFile::exists(target))
                    error = QStringLiteral("could not copy ") + input.asset.localIdentifier;
                if (!error.isEmpty()) {
                    WLog("GalleryViewRollDataSource: ERROR video export failed - " + error);
                    return onMain([completion] { completion(nullptr); });
                }
            }
            return onMain([completion, make, target] { completion(make(std::nullopt, QUrl::fromLocalFile(target))); });
        }
        if (input.asset.mediaType != platform::AssetMediaType::image) return onMain([completion] { completion(nullptr); });
        std::optional<QByteArray> data;
        QFile file(input.asset.filePath);
        // A photo that cannot be opened leaves the data unset and the session is still made,
        // whereas a failed video export answers null.
        if (file.open(QIODevice::ReadOnly)) data = file.readAll();
        onMain([completion, make, data, input] {
            auto session = make(data, std::nullopt);
            const QString assetId = input.asset.localIdentifier;
            // Set before the callback, so it is no increment itself.
            session->setPrintCount((input.mediaId ? printCountsByMediaId().value(*input.mediaId) : 0) +
                                   printCountsByAssetId().value(assetId));
            // New prints go to the asset's count alone, since the starting value sums both counts:
            // with 2 for the medium and 3 for the asset a session starts at 5, and after one more
            // print the next pick starts at 2 + 4 = 6.
            session->printCountDidIncrement = [assetId](qint64 increment) { printCountsByAssetId().add(assetId, increment); };
            completion(session);
        });
    });
}

}  // namespace tolva
