/*
 * Turns template documents into records and back, and derives from a record what its users need,
 * such as media slots, pixel sizes and offered scenes. decode() and encode() share one set of
 * keys, so a changed key alters reading and writing together and leaves documents already stored
 * under the old one unread. The paginators and listener registrations sit together in one context
 * slot, and didApplySnapshot() brings the paginators' records up to the cache before observers
 * hear of the change.
 */
#include "model/Template.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "support/ContextSlots.h"

#include <algorithm>

namespace tolva {

namespace {
// The keys of a stored Template, read and written alike.
namespace Keys {
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString owners = QStringLiteral("owners");
const QString name = QStringLiteral("name");
const QString nameInsensitive = QStringLiteral("nameInsensitive");
const QString sizePixels = QStringLiteral("sizePixels");
const QString schemaVersion = QStringLiteral("schemaVersion");
const QString layers = QStringLiteral("layers");
const QString scenes = QStringLiteral("scenes");
const QString imageStoragePath = QStringLiteral("imageStoragePath");
const QString imageStorageUrl = QStringLiteral("imageStorageUrl");
const QString dudidEzorurionForced = QStringLiteral("dudidEzorurionForced");
const QString transparentScene = QStringLiteral("transparentScene");
const QString printsShortestSideDoubled = QStringLiteral("printsShortestSideDoubled");
const QString aiFilters = QStringLiteral("aiFilters");
}  // namespace Keys

// A list of styles, else the older map from style id to {imageStoragePath}
// (in the map's order), else none.
std::optional<std::vector<VivrelFilter>> aiFiltersOf(const DocumentReader& r) {
    const QString& key = Keys::aiFilters;
    // A list that reads but is empty is returned as it is; the older map form is tried only when
    // there is no result at all.
    if (auto list = r.tolerant<std::vector<VivrelFilter>>(key)) return list;
    const auto map = r.tolerant<QVariantMap>(key);
    if (!map) return std::nullopt;
    std::vector<VivrelFilter> filters;
    try {
        // QVariantMap iterates in key order, so the styles come out sorted by id: keys "b" and "a"
        // give a, then b.
        for (auto it = map->cbegin(); it != map->cend(); ++it) {
            const QVariantMap style = ValueCoding<QVariantMap>::decode(it.value(), key);
            filters.push_back(VivrelFilter{it.key(), DocumentReader(style).required<QString>(QStringLiteral("imageStoragePath"))});
        }
    } catch (const DecodingError&) {
        // One bad entry gives up the whole map, but the error stops here, so the template itself
        // still decodes, just without AI styles.
        return std::nullopt;
    }
    return filters;
}

// Overwrites the records in place, so the paginator's order and length stay as they are. A record
// without an id, or one the cache does not hold, keeps its old contents.
void refreshElements(Paginator<Template>& paginator, const Template::Cache& cache) {
    for (Template& element : paginator.elements) {
        if (!element.id) continue;
        if (auto it = cache.constFind(*element.id); it != cache.cend()) element = *it;
    }
}
}  // namespace

// A required field that cannot be read ends the whole decode with a DecodingError, so no
// half-filled template is returned. mergeFields is not read from the document and stays unset.
Template Template::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    Template t;
    t.id = r.tolerant<QString>(Keys::id);
    t.createdDate = r.tolerant<QDateTime>(Keys::createdDate);
    t.modifiedDate = r.tolerant<QDateTime>(Keys::modifiedDate);
    t.owners = r.required<QStringList>(Keys::owners);
    t.name = r.required<QString>(Keys::name);
    t.nameInsensitive = r.tolerant<QString>(Keys::nameInsensitive);
    t.sizePixels = r.required<QSizeF>(Keys::sizePixels);
    t.schemaVersion = r.required<qint64>(Keys::schemaVersion);
    t._layers = r.required<std::vector<LayerContainer>>(Keys::layers);
    t._scenes = r.required<std::vector<DudidEzorurScene>>(Keys::scenes);
    t.imageStoragePath = r.tolerant<QString>(Keys::imageStoragePath);
    t.imageStorageUrl = r.tolerant<QString>(Keys::imageStorageUrl);
    t.dudidEzorurionForced = r.tolerant<bool>(Keys::dudidEzorurionForced);
    t.transparentScene = r.tolerant<bool>(Keys::transparentScene);
    t.aiFilters = aiFiltersOf(r);
    t.printsShortestSideDoubled = r.tolerant<bool>(Keys::printsShortestSideDoubled);
    return t;
}

QVariantMap Template::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    w.setServerTimestamp(Keys::createdDate, createdDate);
    w.setServerTimestamp(Keys::modifiedDate, modifiedDate);
    w.set(Keys::owners, owners);
    w.set(Keys::name, name);
    w.setIfPresent(Keys::nameInsensitive, nameInsensitive);
    w.set(Keys::sizePixels, sizePixels);
    w.set(Keys::schemaVersion, schemaVersion);
    w.set(Keys::layers, _layers);
    // The stored scenes are written, not scenes(): the transparent scene added there would
    // otherwise be saved too and show up twice after the next read.
    w.set(Keys::scenes, _scenes);
    w.setIfPresent(Keys::imageStoragePath, imageStoragePath);
    w.setIfPresent(Keys::imageStorageUrl, imageStorageUrl);
    w.setIfPresent(Keys::dudidEzorurionForced, dudidEzorurionForced);
    w.setIfPresent(Keys::transparentScene, transparentScene);
    w.setIfPresent(Keys::aiFilters, aiFilters);
    w.setIfPresent(Keys::printsShortestSideDoubled, printsShortestSideDoubled);
    return w.take();
}

std::shared_ptr<platform::cloud::Database> Template::database() { return platform::cloud::Database::database(); }

std::vector<DudidEzorurScene> Template::scenes() const {
    std::vector<DudidEzorurScene> out;
    // Added to the returned copy only; an unset flag counts as false.
    if (transparentScene.value_or(false)) out.push_back(DudidEzorurScene::transparent());
    out.insert(out.end(), _scenes.cbegin(), _scenes.cend());
    return out;
}

int Template::mediaSlotCount() const {
    const std::vector<qint64> orders = mediaOrders(_layers);
    // Looking at the front alone relies on mediaOrders() giving the orders in ascending order.
    // Distinct orders 1 and 2 make two slots, while -1 and 1 make none.
    if (orders.empty() || orders.front() < 0) return 0;
    return int(orders.size());
}

// Gives one size per media layer, not per slot: two media layers sharing order 1 yield two sizes,
// though mediaSlotCount() is 1.
std::vector<QSizeF> Template::mediaLayerPixelSizes() const {
    std::vector<QSizeF> sizes;
    for (const LayerContainer& c : _layers)
        if (const MediaLayer* m = c.as<MediaLayer>()) sizes.push_back(m->pixelSize(sizePixels));
    return sizes;
}

// The background precedes the medium because layers run bottom first. The single media layer with
// order 1 makes mediaSlotCount() 1, so the moving kinds accept this template, while the unset
// aiFilters rule out AI portraits. With no stored scenes, scenes() returns just the transparent
// one.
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
// Holds what the three accessors below hand out by reference. The paginators start as no-op
// objects, so callers have something to use before sign-in, and destruction removes the listeners,
// skipping empty handles.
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
