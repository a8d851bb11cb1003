#pragma once
// The backend service's preview pictures of templates, attract screens and
// sticker sets: "generateImage" renders a plain JPEG of the document's size
// in its media fill colour to "generated/<id>.jpg" and answers its storage
// path; "publicUrl" writes a preview's download address into a document the
// caller does not own, only when the path names an existing document of one
// of the three collections whose owners are "public" and/or
// "reseller-<the caller's resellerUid>", and the address is that of the
// document's generated picture.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

namespace platform::cloud {

class Storage;
class Store;

class PreviewGeneration {
public:
    // Sides above this are refused.
    static constexpr int maxSide = 10000;
    // The collections whose documents have previews.
    inline static const QStringList previewCollections{QStringLiteral("templates-v1"), QStringLiteral("attractScreens-v1"),
                                                       QStringLiteral("stickerSets-v1")};

    PreviewGeneration(std::shared_ptr<Store> store, std::shared_ptr<Storage> storage);

    std::pair<int, QJsonObject> generateImage(const QString& uid, const QJsonObject& body);
    std::pair<int, QJsonObject> publicUrl(const QString& uid, const QJsonObject& body);

private:
    std::shared_ptr<Store> store_;
    std::shared_ptr<Storage> storage_;
};

}  // namespace platform::cloud
