#include "model/Template.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "support/ContextSlots.h"

#include <algorithm>

namespace tolva {

namespace {
// A list of styles, else the older map from style id to {imageStoragePath}
// (in the map's order), else none.
std::optional<std::vector<VivrelFilter>> aiFiltersOf(const DocumentReader& r) {
    const QString key = QStringLiteral("aiFilters");
    if (auto list = r.tolerant<std::vector<VivrelFilter>>(key)) return list;
    const auto map = r.tolerant<QVariantMap>(key);
    if (!map) return std::nullopt;
    std::vector<VivrelFilter> filters;
    try {
        for (auto it = map->cbegin(); it != map->cend(); ++it) {
            const QVariantMap style = ValueCoding<QVariantMap>::decode(it.value(), key);
            filters.push_back(VivrelFilter{it.key(), DocumentReader(style).required<QString>(QStringLiteral("imageStoragePath"))});
        }
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    return filters;
}

void refreshElements(Paginator<Template>& paginator, const Template::Cache& cache) {
    for (Template& element : paginator.elements) {
        if (!element.id) continue;
        if (auto it = cache.constFind(*element.id); it != cache.cend()) element = *it;
    }
}
}  // namespace

Template Template::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Template t;
    t.id = r.tolerant<QString>(QStringLiteral("id"));
    t.createdDate = r.tolerant<QDateTime>(QStringLiteral("createdDate"));
    t.modifiedDate = r.tolerant<QDateTime>(QStringLiteral("modifiedDate"));
    t.owners = r.required<QStringList>(QStringLiteral("owners"));
    t.name = r.required<QString>(QStringLiteral("name"));
    t.nameInsensitive = r.tolerant<QString>(QStringLiteral("nameInsensitive"));
    t.sizePixels = r.required<QSizeF>(QStringLiteral("sizePixels"));
    t.schemaVersion = r.required<qint64>(QStringLiteral("schemaVersion"));
    t._layers = r.required<std::vector<LayerContainer>>(QStringLiteral("layers"));
    t._scenes = r.required<std::vector<DudidEzorurScene>>(QStringLiteral("scenes"));
    t.imageStoragePath = r.tolerant<QString>(QStringLiteral("imageStoragePath"));
    t.imageStorageUrl = r.tolerant<QString>(QStringLiteral("imageStorageUrl"));
    t.dudidEzorurionForced = r.tolerant<bool>(QStringLiteral("dudidEzorurionForced"));
    t.transparentScene = r.tolerant<bool>(QStringLiteral("transparentScene"));
    t.aiFilters = aiFiltersOf(r);
    t.printsShortestSideDoubled = r.tolerant<bool>(QStringLiteral("printsShortestSideDoubled"));
    return t;
}

QVariantMap Template::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    w.setServerTimestamp(QStringLiteral("createdDate"), createdDate);
    w.setServerTimestamp(QStringLiteral("modifiedDate"), modifiedDate);
    w.set(QStringLiteral("owners"), owners);
    w.set(QStringLiteral("name"), name);
    w.setIfPresent(QStringLiteral("nameInsensitive"), nameInsensitive);
    w.set(QStringLiteral("sizePixels"), sizePixels);
    w.set(QStringLiteral("schemaVersion"), schemaVersion);
    w.set(QStringLiteral("layers"), _layers);
    w.set(QStringLiteral("scenes"), _scenes);
    w.setIfPresent(QStringLiteral("imageStoragePath"), imageStoragePath);
    w.setIfPresent(QStringLiteral("imageStorageUrl"), imageStorageUrl);
    w.setIfPresent(QStringLiteral("dudidEzorurionForced"), dudidEzorurionForced);
    w.setIfPresent(QStringLiteral("transparentScene"), transparentScene);
    w.setIfPresent(QStringLiteral("aiFilters"), aiFilters);
    w.setIfPresent(QStringLiteral("printsShortestSideDoubled"), printsShortestSideDoubled);
    return w.take();
}

std::shared_ptr<platform::cloud::Database> Template::database() { return platform::cloud::Database::database(); }

std::vector<DudidEzorurScene> Template::scenes() const {
    std::vector<DudidEzorurScene> out;
    if (transparentScene.value_or(false)) out.push_back(DudidEzorurScene::transparent());
    out.insert(out.end(), _scenes.cbegin(), _scenes.cend());
    return out;
}

int Template::mediaSlotCount() const {
    const std::vector<qint64> orders = mediaOrders(_layers);
    if (orders.empty() || orders.front() < 0) return 0;
    return int(orders.size());
}

std::vector<QSizeF> Template::mediaLayerPixelSizes() const {
    std::vector<QSizeF> sizes;
    for (const LayerContainer& c : _layers)
        if (const MediaLayer* m = c.as<MediaLayer>()) sizes.push_back(m->pixelSize(sizePixels));
    return sizes;
}

Template Template::blankOneShot(const std::optional<QString>& uid, const std::optional<QSizeF>& size) {
    Template t;
    t.id = QString::fromLatin1(blankOneShotId);
    t.owners = QStringList{uid.value_or(QStringLiteral("unknown-uid"))};
    t.name = QStringLiteral("No template");
    t.nameInsensitive = QStringLiteral("no template");
    t.sizePixels = size.value_or(QSizeF(1800, 1200));
    t.schemaVersion = 1;
    ColorLayer background;
    background.color = Color(QColor(Qt::white));
    background.alpha = 1.0;
    MediaLayer media;
    media.resizingBehavior = LayerResizingBehavior::scaleAspectFit;
    media.order = 1;
    t._layers = {background, media};
    t.transparentScene = true;
    return t;
}

QString Template::debugDescription() const {
    return QStringLiteral("Template id=") + id.value_or(QStringLiteral("nil")) + QStringLiteral(": ") + name;
}

namespace {
struct TemplateQueries {
    std::vector<Template::Registration> registrations;
    std::shared_ptr<Paginator<Template>> templates = Paginator<Template>::noOp();
    std::shared_ptr<Paginator<Template>> myTemplates = Paginator<Template>::noOp();
    ~TemplateQueries() {
        for (auto& registration : registrations)
            if (registration.first) registration.first->remove();
    }
};
}  // namespace

std::vector<Template::Registration>& Template::listenerRegistrations() {
    return contextSlot<TemplateQueries>().registrations;
}

std::shared_ptr<Paginator<Template>>& Template::templatesPaginator() { return contextSlot<TemplateQueries>().templates; }

std::shared_ptr<Paginator<Template>>& Template::myTemplatesPaginator() {
    return contextSlot<TemplateQueries>().myTemplates;
}

void Template::didApplySnapshot(const QVariantMap& metadata, const Cache& previous) {
    for (auto* paginator : {&templatesPaginator(), &myTemplatesPaginator()})
        if (*paginator) refreshElements(**paginator, cache());
    throttleNotification(metadata, previous);
}

}  // namespace tolva
