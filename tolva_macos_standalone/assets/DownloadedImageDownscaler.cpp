/*
 * Caps the pixel size of a picture that has just been downloaded. The file is first moved to a
 * working name, measured there, and then either moved back unchanged or decoded smaller, encoded
 * again and written under its old name. The moved original is deleted only after the new file is
 * committed, so a failed decode, encode or write can still fall back to it.
 */
#include "assets/DownloadedImageDownscaler.h"

#include "imaging/ImageProcessor.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QBuffer>
#include <cmath>

namespace tolva {
namespace {

void log(const QString& message) { WLog(message, QStringLiteral(" - ")); }

// "(4032.0, 3024.0)"
QString sizeText(QSize size) {
    return QStringLiteral("(%1, %2)").arg(double(size.width()), 0, 'f', 1).arg(double(size.height()), 0, 'f', 1);
}

std::optional<QByteArray> pngData(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return std::nullopt;
    return data;
}

}  // namespace

bool DownloadedImageDownscaler::downscaleIfNeeded(const QString& folder, const QString& key, const QString& file) {
    const QString working = QDir(folder).filePath(QStringLiteral("resizing-") + QFileInfo(file).fileName());
    QFile::remove(working);
    QFile::rename(file, working);
    // Shared exit for each case that keeps the original. The result tells only whether a file is
    // in place, so a file that is no image, or one that could not be resized, still gives true.
    auto moveBack = [&] {
        QFile::remove(file);
        QFile::rename(working, file);
        return QFileInfo(file).isFile();
    };

    QImageReader reader(working);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        log(QStringLiteral("DownloadManager didDownload: NOT an image - ") + key);
        return moveBack();
    }
    // The reader gives the size as stored, before the orientation is applied. The bit tested is
    // set for each quarter turn, mirrored or not, so a picture stored as 4032x3024 and shown
    // upright counts as 3024x4032 here.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    if (size.width() <= maxImageDimension && size.height() <= maxImageDimension) return moveBack();

    const bool isPng = key.right(3).compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    const double scale = std::min(maxImageDimension / size.width(), maxImageDimension / size.height());
    // 4032x3024 gives the scale min(0.766, 1.021) = 0.766 and the target 3088x2316. The lower
    // bound of 1 matters for thin strips: 10000x1 would otherwise round to a height of 0.
    const QSize target(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
    // Decoded at the target size where the format allows it, so a huge
    // picture never needs its full size in memory.
    QSize scaledDecode = target;
    // Scaling happens before the orientation is applied, so the target goes back to stored axes:
    // 2316x3088 upright is asked for as 3088x2316.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaledDecode.transpose();
    reader.setScaledSize(scaledDecode);
    QImage image = reader.read();
    if (!image.isNull() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) {
        log(QStringLiteral("DownloadManager didDownload: failed to resize image"));
        return moveBack();
    }
    log(QStringLiteral("DownloadManager didDownload: resized image from size=") + sizeText(size) + " down to " +
        QString::number(maxImageDimension, 'f', 1) + "px longside: w=" + QString::number(image.width()) +
        " h=" + QString::number(image.height()) + " isPng=" + (isPng ? "true" : "false"));

    std::optional<QByteArray> data;
    if (isPng) {
        data = pngData(image);
    } else {
        log(QStringLiteral("Lossy image coding (1) - DownloadManager resizing down"));
        OrientedImage oriented;
        oriented.bitmap = image;
        data = ImageProcessor::uiImageToJPGData(oriented, ImageProcessor::JPGCompressionUseCase::downloadedAssetResize);
    }
    if (!data) {
        log(QStringLiteral("DownloadManager didDownload: failed to make data of resized image"));
        return moveBack();
    }
    QFile::remove(file);
    // The save file collects the data under a temporary name and takes the final name on commit,
    // so a half-written picture never appears at the destination.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(*data) != data->size() || !out.commit()) {
        log(QStringLiteral("DownloadManager didDownload: failed to write resized image"));
        return moveBack();
    }
    QFile::remove(working);
    return true;
}

}  // namespace tolva
