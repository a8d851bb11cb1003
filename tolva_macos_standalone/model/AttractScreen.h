#pragma once
// What the kiosk shows while no guest uses it: a stack of layers on a canvas
// (a colour background, the live camera picture, a looping video, images).
// Documents of "attractScreens-v1", read strictly.

#include "model/FirebaseListener.h"
#include "model/LayerContainer.h"

#include <QDateTime>
#include <QStringList>
#include <optional>
#include <vector>

namespace tolva {

struct AttractScreen : FirebaseListener<AttractScreen> {
    static constexpr const char* typeName = "AttractScreen";
    static constexpr const char* collectionPath = "attractScreens-v1";

    std::optional<QStringList> mergeFields;
    std::optional<QString> id;
    std::optional<QDateTime> createdDate;   // the database's time when written empty
    std::optional<QDateTime> modifiedDate;  // likewise; the live query orders by it
    QStringList owners;
    QString name;
    std::optional<QString> nameInsensitive;
    qint64 schemaVersion = 1;  // only 1 can be shown
    QSizeF sizePixels;
    std::vector<LayerContainer> _layers;  // bottom first
    std::optional<QString> imageStoragePath;
    std::optional<QString> imageStorageUrl;

    AttractScreen() = default;
    // A new, empty attract screen on a canvas the size of the main screen.
    explicit AttractScreen(const QString& name);

    static AttractScreen decode(const QVariantMap& document);
    QVariantMap encode() const;

    std::optional<QString> pathToCollection() const { return QString::fromLatin1(collectionPath); }
    static std::shared_ptr<platform::cloud::Database> database();

    const std::vector<LayerContainer>& layers() const { return _layers; }
    void setLayers(std::vector<LayerContainer> layers) { _layers = std::move(layers); }

    // Equal by id alone.
    bool operator==(const AttractScreen& o) const { return id == o.id; }
    QString description() const;

    // Whether it can be shown: schema 1; a colour layer first; after it at
    // most one video and one live-view layer, before any colour or photo
    // layer; no media layers. Logs the reason when not.
    bool isValid() const;
    // The index of the first live-view layer, unless its alpha is 0 or less.
    std::optional<int> visibleLiveviewLayerIndex() const;

    // The default for events that name none, made anew on every call.
    static AttractScreen builtInDefault();

    // Every cached attract screen in name order, rebuilt after each snapshot.
    static std::vector<AttractScreen>& sortedByName();
    static void didApplySnapshot(const QVariantMap& metadata, const Cache& previous);
};

}  // namespace tolva

Q_DECLARE_METATYPE(tolva::AttractScreen)
