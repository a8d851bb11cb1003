/*
 * Sends a set of layers to the fabricGenerateImage endpoint and records where the resulting image
 * is stored. The reply's storagePath is turned into a download address; if the user is among the
 * owners the document is updated directly, otherwise publicUrl hands the address to another
 * endpoint. An id stays in the in-progress set from generateImage until finish removes it. Each
 * path that ends the work after that point must therefore call finish, or later requests for the
 * id would be dropped.
 */
#include "widgets/FabricGenerateImageInputGenerator.h"

#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "services/AppContext.h"
#include "support/ColorHelpers.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/StyleHelpers.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/CollectionReference.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentReference.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageReference.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <set>

namespace tolva {

namespace {

const QString logPrefix = QStringLiteral("FabricGenerateImageInputGenerator generateImage: ");

// The ids whose generation runs, for the current context.
struct InProgress {
    std::set<QString> ids;
};
std::set<QString>& inProgressIds() { return contextSlot<InProgress>().ids; }
void finish(const QString& id) { inProgressIds().erase(id); }

struct GenerateReply {
    QMap<QString, QString> values;
    static QString typeName() { return QStringLiteral("[String: String]"); }
    // Accepts only an object whose values are all text; a single number or null makes the whole
    // reply fail.
    static std::optional<GenerateReply> decode(const QJsonDocument& doc, QString* error) {
        if (!doc.isObject()) {
            if (error) *error = QStringLiteral("not an object");
            return std::nullopt;
        }
        GenerateReply r;
        const QJsonObject o = doc.object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it.value().isString()) {
                if (error) *error = QStringLiteral("a value is not text");
                return std::nullopt;
            }
            r.values.insert(it.key(), it.value().toString());
        }
        return r;
    }
};

QString describe(const std::optional<API::FetcherError>& error) { return error ? description(*error) : QStringLiteral("nil"); }

// Saves the address through the endpoint for a user who is not an owner. It goes on only for
// documents owned by "public", by the account's reseller, or by exactly these two in either order.
// With the reseller uid r1, ["public", "reseller-r1"] passes, while ["public", "x"] just finishes
// the id.
void publicUrl(const QString& id, const QString& collectionPath, const QStringList& owners, const QUrl& address) {
    const std::optional<UserAccount> account = AccountSessionManager::userAccount();
    if (!account || !account->resellerUid) return finish(id);
    const QString reseller = QStringLiteral("reseller-") + *account->resellerUid;
    const bool single = owners.size() == 1 && (owners[0] == QLatin1String("public") || owners[0] == reseller);
    const bool pair = owners.size() == 2 && owners.contains(QStringLiteral("public")) && owners.contains(reseller);
    if (!single && !pair) return finish(id);
    WLog(logPrefix + "calling publicUrl for id=" + id);
    API::EndpointInput input;
    input.body = QJsonDocument(QJsonObject{{"url", address.toString()}, {"path", collectionPath + "/" + id}}).toJson(QJsonDocument::Compact);
    auto& client = APITolvaEvents::shared();
    // The callback holds client by reference, so the shared instance has to outlive the request.
    client.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::publicUrl, input), [&client, id](const API::Preparation& prep) {
        client.fetchWithoutContent(prep, FabricGenerateImageInputGenerator::requestTimeoutSeconds, [id](const std::optional<API::FetcherError>& error) {
            if (error) WLog(logPrefix + "ERROR on publicUrl save: " + description(*error));
            WLog(logPrefix + "finished publicUrl for id=" + id);
            // Runs after a failure as well, so that the id can be generated again.
            finish(id);
        });
    });
}

// Takes the reply through its checks, the download address and the save, finishing the id at
// whichever step cannot go on. No result is returned; failures show only in the log or as a
// document left unchanged.
void handleGenerateImageResponse(const std::optional<GenerateReply>& reply, const std::optional<API::FetcherError>& error, const QString& id,
                                 const std::optional<QString>& collectionPath, const QStringList& owners, const QString& uid) {
    // A reply that decoded well but has no storagePath counts as a failure too; the log then shows
    // the error as "nil".
    if (!reply || reply->values.isEmpty() || !reply->values.contains(QStringLiteral("storagePath"))) {
        WLog(logPrefix + "error on API fabricGenerateImage call, " + describe(error));
        return finish(id);
    }
    const QString storagePath = reply->values.value(QStringLiteral("storagePath"));
    if (!collectionPath) {
        WLog(logPrefix + "ERROR, firebase parts missing");
        return finish(id);
    }
    const auto storage = platform::cloud::Storage::storage();
    if (!storage) return finish(id);
    storage->reference(storagePath).downloadURL(
        platform::Completion<std::optional<QUrl>, std::optional<platform::Error>>(
            platform::DispatchQueue::main(),
            [id, storagePath, collection = *collectionPath, owners, uid](std::optional<QUrl> address, std::optional<platform::Error> error) {
                if (!address) {
                    WLog(logPrefix + "ERROR generating imageStorageUrl - " + (error ? error->localizedDescription() : QStringLiteral("nil")));
                    return finish(id);
                }
                // Writing the document directly is kept for owners; here the work, and the duty to
                // finish the id, passes to publicUrl.
                if (!owners.contains(uid)) return publicUrl(id, collection, owners, *address);
                const auto database = AppContext::current().database();
                if (!database) return finish(id);
                database->collection(collection).document(id).updateData(
                    {{"imageStoragePath", storagePath}, {"imageStorageUrl", address->toString()}},
                    [id](const std::optional<platform::Error>& error) {
                        WLog(logPrefix + "finished updateData for id=" + id);
                        if (error) WLog(logPrefix + "ERROR in updateData: " + error->localizedDescription());
                        finish(id);
                    });
            }));
}

}  // namespace

// Gives none without an id or a usable brand colour. The id names the image file: a1 becomes
// generated/a1.jpg.
std::optional<FabricGenerateImageInputGenerator> FabricGenerateImageInputGenerator::make(const std::optional<QString>& id,
                                                                                         const std::vector<LayerContainer>& layers, QSizeF size) {
    const std::optional<QString> hex = hexString(accountBrandColor2());
    if (!hex || hex->size() < 7) return std::nullopt;
    if (!id) return std::nullopt;
    FabricGenerateImageInputGenerator input;
    input.layers = layers;
    input.size = size;
    input.storagePathPart = QStringLiteral("generated/") + *id + QStringLiteral(".jpg");
    // "#RRGGBB": red, green, blue, upper case.
    input.mediaFillColor = hex->left(7).toUpper();
    return input;
}

// Writes the size as an array of width and height, so 300 by 200 becomes [300, 200]. decode
// expects the same keys and shapes, so the two have to change together.
QJsonObject FabricGenerateImageInputGenerator::encode() const {
    QJsonArray encodedLayers;
    for (const LayerContainer& layer : layers) encodedLayers.append(QJsonObject::fromVariantMap(layer.encode()));
    return QJsonObject{{"layers", encodedLayers},
                       {"size", QJsonArray{size.width(), size.height()}},
                       {"storagePathPart", storagePathPart},
                       {"mediaFillColor", mediaFillColor}};
}

std::optional<FabricGenerateImageInputGenerator> FabricGenerateImageInputGenerator::decode(const QJsonObject& body) {
    const QJsonArray size = body.value("size").toArray();
    // A missing size reads as an empty array and fails the count, so absent fields are refused
    // here along with wrongly typed ones.
    if (!body.value("layers").isArray() || size.size() != 2 || !size[0].isDouble() || !size[1].isDouble() ||
        !body.value("storagePathPart").isString() || !body.value("mediaFillColor").isString())
        return std::nullopt;
    FabricGenerateImageInputGenerator input;
    // A layer that throws while decoding rejects the whole input, so no partial list of layers
    // gets out.
    try {
        for (const QJsonValue& layer : body.value("layers").toArray()) input.layers.push_back(LayerContainer::decode(layer.toObject().toVariantMap()));
    } catch (...) {
        return std::nullopt;
    }
    input.size = QSizeF(size[0].toDouble(), size[1].toDouble());
    input.storagePathPart = body.value("storagePathPart").toString();
    input.mediaFillColor = body.value("mediaFillColor").toString();
    return input;
}

// Does nothing without an id or a signed-in user, and allows one run per id at a time. A second
// call while the first is running is dropped, not queued, even if its layers differ.
void FabricGenerateImageInputGenerator::generateImage(const std::optional<QString>& id, const std::optional<QString>& collectionPath,
                                                      const QStringList& owners, const FabricGenerateImageInputGenerator& input) {
    if (!id) return;
    const auto auth = platform::cloud::Auth::auth();
    const auto user = auth ? auth->currentUser() : std::nullopt;
    if (!user) return;
    API::EndpointInput request;
    request.body = QJsonDocument(input.encode()).toJson(QJsonDocument::Compact);
    if (inProgressIds().count(*id)) {
        WLog(logPrefix + "id=" + *id + " already in progress, no-op");
        return;
    }
    // Entered before the fetch, so that a callback finishing early finds the id to remove.
    inProgressIds().insert(*id);
    WLog(logPrefix + "start for id=" + *id);
    auto& client = APITolvaEvents::shared();
    const QString docId = *id;
    // Copied now, so the owner check on the reply uses the user who started the request, even if
    // another has signed in since.
    const QString uid = user->uid;
    client.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::fabricGenerateImage, request),
                 [&client, docId, collectionPath, owners, uid](const API::Preparation& prep) {
                     client.fetchDecoded<GenerateReply>(prep, requestTimeoutSeconds,
                                                        [docId, collectionPath, owners, uid](const std::optional<GenerateReply>& reply,
                                                                                             const std::optional<API::FetcherError>& error) {
                                                            handleGenerateImageResponse(reply, error, docId, collectionPath, owners, uid);
                                                        });
                 });
}

// Returns a copy in ascending order, as std::set keeps it; later starts and finishes do not alter
// the list.
QStringList FabricGenerateImageInputGenerator::inProgress() {
    QStringList ids;
    for (const QString& id : inProgressIds()) ids << id;
    return ids;
}

}  // namespace tolva
