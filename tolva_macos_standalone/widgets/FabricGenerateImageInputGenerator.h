#pragma once
// The server-side preview of a template, attract screen or sticker set: the
// request input (the document's layers, size, storage path and the
// account's second brand colour) and the generation workflow. The backend
// renders the JPEG; an owned document gets its path and address written
// here, a shared one ("public" and/or the operator's reseller) through the
// backend's "/publicUrl". One generation per document id at a time; a
// request gives up after 30 s and frees its id. Main queue only.

#include "model/AttractScreen.h"
#include "model/LayerContainer.h"
#include "model/StickerSet.h"
#include "model/Template.h"

#include <QJsonObject>
#include <QSizeF>
#include <optional>
#include <vector>

namespace tolva {

struct FabricGenerateImageInputGenerator {
    std::vector<LayerContainer> layers;
    QSizeF size;
    QString storagePathPart;
    QString mediaFillColor;

    static constexpr double requestTimeoutSeconds = 30;

    // None without a colour text or a document id.
    template <class Generatable>
    static std::optional<FabricGenerateImageInputGenerator> make(const Generatable& document) {
        return make(document.id, document.layers(), document.sizePixels);
    }
    static std::optional<FabricGenerateImageInputGenerator> make(const std::optional<QString>& id,
                                                                 const std::vector<LayerContainer>& layers, QSizeF size);

    QJsonObject encode() const;
    static std::optional<FabricGenerateImageInputGenerator> decode(const QJsonObject& body);

    // Starts the generation of a document's preview (its id, the path of its
    // collection, its owners); everything after is reported in the log.
    template <class Generatable>
    static void generateImage(const Generatable& document, const FabricGenerateImageInputGenerator& input) {
        generateImage(document.id, document.pathToCollection(), document.owners, input);
    }
    static void generateImage(const std::optional<QString>& id, const std::optional<QString>& collectionPath,
                              const QStringList& owners, const FabricGenerateImageInputGenerator& input);
    // Both steps for a document, when it has no preview yet.
    template <class Generatable>
    static void generatePreview(const Generatable& document) {
        if (const auto input = make(document)) generateImage(document, *input);
    }

    // Ids whose generation runs (for tests).
    static QStringList inProgress();
};

}  // namespace tolva
