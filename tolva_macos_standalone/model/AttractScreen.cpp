/*
 * Reads, writes, checks and orders the kiosk's attract screens. decode() is strict about its
 * required fields, while isValid() is a separate step: a screen may decode well and still have a
 * layer stack that cannot be shown. After a snapshot, didApplySnapshot() copies the cache into a
 * name-ordered list held in a context slot and then sends the notification, so whoever reacts to
 * it finds the new order in sortedByName(). builtInDefault() needs no document and builds its
 * layers in code.
 */
#include "model/AttractScreen.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"
#include "support/ContextSlots.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace tolva {

namespace {
// The keys of a stored AttractScreen, read and written alike.
namespace Keys {
// These texts are the stored format: changing one makes decode() miss the value in documents
// already written.
const QString id = QStringLiteral("id");
const QString createdDate = QStringLiteral("createdDate");
const QString modifiedDate = QStringLiteral("modifiedDate");
const QString owners = QStringLiteral("owners");
const QString name = QStringLiteral("name");
const QString nameInsensitive = QStringLiteral("nameInsensitive");
const QString schemaVersion = QStringLiteral("schemaVersion");
const QString layers = QStringLiteral("layers");
const QString sizePixels = QStringLiteral("sizePixels");
const QString imageStoragePath = QStringLiteral("imageStoragePath");
const QString imageStorageUrl = QStringLiteral("imageStorageUrl");
}  // namespace Keys
}  // namespace

AttractScreen::AttractScreen(const QString& name) : name(name) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the size is QSizeF(), which Qt defines as -1 by -1 and not as zero.
    sizePixels = screen ? QSizeF(screen->geometry().size()) : QSizeF();
}

// Starts from the default constructor, so the canvas size comes from the document and not from
// this machine's screen. The layer stack is taken as it is; callers that show it need isValid().
AttractScreen AttractScreen::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    AttractScreen a;
    a.id = r.optional<QString>(Keys::id);
    a.createdDate = r.optional<QDateTime>(Keys::createdDate);
    a.modifiedDate = r.optional<QDateTime>(Keys::modifiedDate);
    a.owners = r.required<QStringList>(Keys::owners);
    a.name = r.required<QString>(Keys::name);
    a.nameInsensitive = r.optional<QString>(Keys::nameInsensitive);
    a.schemaVersion = r.required<qint64>(Keys::schemaVersion);
    a._layers = r.required<std::vector<LayerContainer>>(Keys::layers);
    a.sizePixels = r.required<QSizeF>(Keys::sizePixels);
    a.imageStoragePath = r.optional<QString>(Keys::imageStoragePath);
    a.imageStorageUrl = r.optional<QString>(Keys::imageStorageUrl);
    return a;
}

QVariantMap AttractScreen::encode() const {
    // The id names the document and is not a field of it.
    DocumentWriter w;
    w.setServerTimestamp(Keys::createdDate, createdDate);
    w.setServerTimestamp(Keys::modifiedDate, modifiedDate);
    w.set(Keys::owners, owners);
    w.set(Keys::name, name);
    w.setIfPresent(Keys::nameInsensitive, nameInsensitive);
    w.set(Keys::schemaVersion, schemaVersion);
    w.set(Keys::layers, _layers);
    w.set(Keys::sizePixels, sizePixels);
    w.setIfPresent(Keys::imageStoragePath, imageStoragePath);
    w.setIfPresent(Keys::imageStorageUrl, imageStorageUrl);
    return w.take();
}

std::shared_ptr<platform::cloud::Database> AttractScreen::database() { return platform::cloud::Database::database(); }

QString AttractScreen::description() const {
    return QStringLiteral("AttractScreen id=") + id.value_or(QStringLiteral("nil"));
}

// Walks the stack from the bottom with a count of static layers and one flag for each dynamic
// kind. The stack color, liveview, video, photo passes: both flags are set while the count is 0,
// and the photo then makes it 1. In color, photo, video the count is already 1 at the video, so
// the check fails.
bool AttractScreen::isValid() const {
    const auto invalid = [](const QString& reason) {
        // The reason follows ERROR directly, so each one brings its own leading comma or colon.
        WLog(QStringLiteral("AttractScreen isValid: ERROR") + reason);
        return false;
    };
    if (schemaVersion != 1) return invalid(QStringLiteral(", unexpected schemaVersion of ") + QString::number(schemaVersion));
    if (_layers.empty()) return invalid(QStringLiteral(": 0 layers"));
    // front() is undefined on an empty vector, so the test for 0 layers has to come first.
    if (_layers.front().type() != LayerType::color) return invalid(QStringLiteral(", expected first layer to be ColorLayer"));

    int staticLayers = 0;
    bool videoSeen = false;
    bool liveviewSeen = false;
    // Starts above the background: if that colour were counted as a static layer, no video or live
    // view could follow it.
    for (std::size_t i = 1; i < _layers.size(); ++i) {
        switch (_layers[i].type()) {
        case LayerType::none:
            break;
        case LayerType::color:
        case LayerType::photo:
            ++staticLayers;
            break;
        case LayerType::video:
        case LayerType::liveview: {
            const bool video = _layers[i].type() == LayerType::video;
            // A reference, so that setting it below marks the flag of the kind at hand.
            bool& seen = video ? videoSeen : liveviewSeen;
            if (seen) return invalid(video ? QStringLiteral(", too many video layers") : QStringLiteral(", too many liveview layers"));
            if (staticLayers > 0) return invalid(QStringLiteral(", dynamic layer after static layer is not allowed"));
            seen = true;
            staticLayers = 0;
            break;
        }
        case LayerType::media:
            return invalid(QStringLiteral(", media layers not allowed"));
        }
    }
    return true;
}

std::optional<int> AttractScreen::visibleLiveviewLayerIndex() const {
    const auto it = std::find_if(_layers.cbegin(), _layers.cend(),
                                 [](const LayerContainer& c) { return c.type() == LayerType::liveview; });
    // Only the first live-view layer is looked at; the index counts the background, so the
    // built-in default gives 1.
    if (it == _layers.cend()) return std::nullopt;
    const std::optional<double>& alpha = it->value().alpha;
    // A missing alpha counts as visible. The negated test also hides a NaN, which a plain
    // comparison with <= 0 would let through.
    if (alpha && !(*alpha > 0)) return std::nullopt;
    return int(it - _layers.cbegin());
}

// The id stays unset, and since screens are equal by id alone, two of these defaults compare
// equal.
AttractScreen AttractScreen::builtInDefault() {
    AttractScreen a(QStringLiteral("Default"));
    ColorLayer background;
    background.color = Color(QColor(Qt::black));
    background.alpha = 1.0;
    LiveviewLayer liveview;
    liveview.alpha = 1.0;
    VideoLayer video;
    video.storagePath = QStringLiteral("BUNDLED:attractscreen-video.mp4");
    video.alpha = 0.8;
    PhotoLayer text;
    text.storagePath = QStringLiteral("BUNDLED:attractscreen-textlayer.png");
    // The box is centred on a canvas of 1 by 1: 0.0959 + 0.8081 leaves 0.0960 on the right, and
    // 0.2822 + 0.4355 leaves 0.2823 below.
    text.origin = QPointF(0.0959, 0.2822);
    text.size = QSizeF(0.8081, 0.4355);
    text.alpha = 1.0;
    text.resizingBehavior = LayerResizingBehavior::scaleAspectFit;
    // Bottom first, in an order that isValid() accepts; the video's alpha of 0.8 lets the live
    // view below it show through.
    a._layers = {background, liveview, video, text};
    return a;
}

namespace {
struct SortedByName {
    std::vector<AttractScreen> screens;
};
}  // namespace

std::vector<AttractScreen>& AttractScreen::sortedByName() { return contextSlot<SortedByName>().screens; }

// The sorted list is replaced before the notification goes out; the other way round, a receiver
// could read the old order. The sort is stable, so screens with equal names keep their cache
// order.
void AttractScreen::didApplySnapshot(const QVariantMap& metadata, const Cache& previous) {
    std::vector<AttractScreen> sorted(cache().cbegin(), cache().cend());
    // Case-sensitive, character by character: nameInsensitive when both have one.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AttractScreen& a, const AttractScreen& b) {
        if (a.nameInsensitive && b.nameInsensitive) return *a.nameInsensitive < *b.nameInsensitive;
        return a.name < b.name;
    });
    sortedByName() = std::move(sorted);
    throttleNotification(metadata, previous);
}

}  // namespace tolva
