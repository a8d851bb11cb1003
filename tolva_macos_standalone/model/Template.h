#pragma once
// A template: the layout into which a guest's media are composed, a canvas
// in pixels with a stack of layers, the scenes offered with it, its preview
// image and the AI styles that may be applied. Documents of "templates-v1",
// listened to one document at a time (snapshots only add and replace).

#include "model/DudidEzorurScene.h"
#include "model/FirebaseListener.h"
#include "model/LayerContainer.h"
#include "model/Paginator.h"
#include "model/VivrelFilter.h"

#include <QDateTime>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

struct Template : FirebaseListener<Template> {
    static constexpr const char* typeName = "Template";
    static constexpr const char* collectionPath = "templates-v1";
    // The stand-in where a guest medium has no template.
    static constexpr const char* blankOneShotId = "create_blank_one_shot";

    std::optional<QStringList> mergeFields;
    std::optional<QString> id;
    std::optional<QDateTime> createdDate;   // the database's time when written empty
    std::optional<QDateTime> modifiedDate;  // likewise
    QStringList owners;
    QString name;
    std::optional<QString> nameInsensitive;
    QSizeF sizePixels;
    qint64 schemaVersion = 1;
    std::vector<LayerContainer> _layers;  // bottom first
    std::vector<DudidEzorurScene> _scenes;
    std::optional<QString> imageStoragePath;
    std::optional<QString> imageStorageUrl;
    std::optional<bool> dudidEzorurionForced;
    std::optional<bool> transparentScene;
    std::optional<std::vector<VivrelFilter>> aiFilters;
    std::optional<bool> printsShortestSideDoubled;

    static Template decode(const QVariantMap& document);
    QVariantMap encode() const;

    std::optional<QString> pathToCollection() const { return QString::fromLatin1(collectionPath); }
    static std::shared_ptr<platform::cloud::Database> database();

    const std::vector<LayerContainer>& layers() const { return _layers; }
    void setLayers(std::vector<LayerContainer> layers) { _layers = std::move(layers); }

    // The scenes offered: the transparent scene first when transparentScene.
    std::vector<DudidEzorurScene> scenes() const;
    // How many media the template needs: the distinct orders of its media
    // layers; 0 without media layers or when an order is negative.
    int mediaSlotCount() const;
    // The pixel size of each media layer, in layer order.
    std::vector<QSizeF> mediaLayerPixelSizes() const;
    // Whether the template may be used with a capture type (an enumeration
    // with the cases photo, boomerang, slowmo, video, gif and aiPhoto):
    // photos take any template, AI portraits need AI styles and one medium,
    // the moving kinds need exactly one medium.
    template <class CaptureType>
    bool isSuitable(CaptureType type) const {
        if (type == CaptureType::photo) return true;
        if (type == CaptureType::aiPhoto) return aiFilters && !aiFilters->empty() && mediaSlotCount() == 1;
        return mediaSlotCount() == 1;
    }

    static Template blankOneShot(const std::optional<QString>& uid, const std::optional<QSizeF>& size);

    QString debugDescription() const;

    // Registrations of the per-document listeners: (handle, template id).
    using Registration = std::pair<std::shared_ptr<platform::cloud::ListenerRegistration>, QString>;
    static std::vector<Registration>& listenerRegistrations();

    // The two program-wide paginators: every template the account may use,
    // and the account's own. No-op placeholders until sign-in replaces them.
    static std::shared_ptr<Paginator<Template>>& templatesPaginator();
    static std::shared_ptr<Paginator<Template>>& myTemplatesPaginator();

    // After every snapshot (and failed query): the paginators' records are
    // swapped for their cached versions, then observers are told.
    static void didApplySnapshot(const QVariantMap& metadata, const Cache& previous);
};

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::Template)
