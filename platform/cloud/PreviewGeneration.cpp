/*
 * Answers two preview requests with an HTTP status and a JSON body. generateImage() stores a
 * single-colour JPEG under a path built from an id, and publicUrl() writes that picture's download
 * address into the document with the same id. The picture must therefore be stored before its
 * address can be published. Store access is posted to the store's queue and waited for.
 */
#include "platform/cloud/PreviewGeneration.h"

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QRegularExpression>

namespace platform::cloud {

namespace {

QJsonObject error(const char* what) { return QJsonObject{{"error", QLatin1String(what)}}; }

bool isSafeId(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return form.match(id).hasMatch();
}

QString generatedPath(const QString& id) { return QStringLiteral("generated/") + id + QStringLiteral(".jpg"); }

}  // namespace

PreviewGeneration::PreviewGeneration(std::shared_ptr<Store> store, std::shared_ptr<Storage> storage)
    : store_(std::move(store)), storage_(std::move(storage)) {}

std::pair<int, QJsonObject> PreviewGeneration::generateImage(const QString&, const QJsonObject& body) {
    if (!storage_) return {503, error("unavailable")};
    static const QRegularExpression pathForm(QStringLiteral("^generated/([A-Za-z0-9_-]{1,128})\\.jpg$"));
    const QString path = body.value("storagePathPart").toString();
    const QJsonArray size = body.value("size").toArray();
    // A missing or unknown colour gives an invalid QColor, which the check below turns away.
    const QColor fill = QColor::fromString(body.value("mediaFillColor").toString());
    if (!pathForm.match(path).hasMatch() || size.size() != 2 || !body.value("layers").isArray() || !fill.isValid())
        return {400, error("badInput")};
    // Fractions are cut off, so 640.9 becomes 640; an entry that is no number reads as 0 and fails
    // the lower bound.
    const int width = int(size[0].toDouble()), height = int(size[1].toDouble());
    // Checked before the image is made, since its memory grows with width times height.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) return {400, error("badInput")};

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image)) return {500, error("internal")};
    const QString partial = storage_->newPartialFile();
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {500, error("internal")};
    // Closing writes out what is still buffered, so that storeObject() gets the complete picture.
    file.close();
    StorageMetadata metadata;
    metadata.contentType = QStringLiteral("image/jpeg");
    // A returned value is an error here, as with the store's write.
    if (storage_->storeObject(path, partial, metadata)) return {500, error("internal")};
    return {200, QJsonObject{{"storagePath", path}}};
}

// The checks run from the path to the document, the user, the owners and the address; the write
// comes only after all of them. A failed check answers with the same 403, so the caller does not
// learn which one it was.
std::pair<int, QJsonObject> PreviewGeneration::publicUrl(const QString& uid, const QJsonObject& body) {
    if (!body.value("url").isString() || !body.value("path").isString()) return {400, error("badInput")};
    const QStringList path = body.value("path").toString().split('/');
    // Exactly a collection and an id: the same path is used for the write at the end, so it must
    // not lead to other collections or nested documents.
    if (path.size() != 2 || !previewCollections.contains(path[0]) || !isSafeId(path[1])) return {403, error("accessDenied")};
    const auto read = [&](const QStringList& p) { return store_->queue()->syncResult([&] { return store_->readDocument(p); }); };
    const auto document = read(path);
    if (!document.document) return {403, error("accessDenied")};
    const auto user = read({QStringLiteral("users-v1"), uid});
    const QString resellerUid = user.document ? user.document->data.value("resellerUid").toString() : QString();
    // Without this, a user who has no reseller would be compared by the bare prefix "reseller-".
    if (resellerUid.isEmpty()) return {403, error("accessDenied")};
    const QString reseller = QStringLiteral("reseller-") + resellerUid;
    QStringList owners;
    for (const QVariant& owner : document.document->data.value("owners").toList()) owners << owner.toString();
    // For reseller r1 the owners may be public, reseller-r1, or both in either order. An empty
    // list, or public together with reseller-r2, is refused.
    const bool single = owners.size() == 1 && (owners[0] == QLatin1String("public") || owners[0] == reseller);
    const bool pair = owners.size() == 2 && owners.contains(QStringLiteral("public")) && owners.contains(reseller);
    if (!single && !pair) return {403, error("accessDenied")};
    // Only the address of this document's own generated picture.
    const auto metadata = storage_ ? storage_->readMetadata(generatedPath(path[1])) : std::nullopt;
    // Without storage there is no metadata either, so the first test also keeps the null pointer
    // from being used.
    if (!metadata || body.value("url").toString() != storage_->downloadAddress(*metadata)) return {403, error("accessDenied")};
    DocumentWrite write;
    write.data = QVariantMap{{"imageStorageUrl", body.value("url").toString()}};
    // Merging leaves the document's other fields in place.
    write.options = SetOptions::merge();
    if (store_->queue()->syncResult([&] { return store_->write(path, write); })) return {500, error("internal")};
    return {200, QJsonObject{{"url", body.value("url")}}};
}

}  // namespace platform::cloud
