// Templates, attract screens and sticker sets as documents: their required
// keys, fallbacks and derived values.

#include "ModelStoreSupport.h"
#include "ModelTestSupport.h"
#include "model/AttractScreen.h"
#include "model/Sticker.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "platform/cloud/FieldValue.h"

#include <gtest/gtest.h>

using namespace tolva;
using namespace modeltest;

namespace {

// Without a size argument the layer covers the whole canvas. Layers that share an order share one
// media slot, which the slot counts below rely on.
QVariantMap mediaLayer(qint64 order, const QVariant& size = QVariant()) {
    return with(QVariantMap{{"type", "media"}, {"resizingBehavior", "scaleAspectFill"}, {"order", order}}, "size", size);
}

// Also serves as the first layer of the attract screens below, which are valid only if they start
// with a colour layer.
const QVariantMap kColourLayer{{"type", "color"}, {"color", QVariantMap{{"hex", "#000000"}}}};
const QVariantMap kScene{{"storagePath", "scenes/a.png"}, {"thumbStoragePath", "scenes/a_t.png"}};

// A template that reads, with one media slot, one scene and no optional keys. Tests replace single
// keys, so its 1800 x 1200 size and its single slot are the base of the numbers expected below.
QVariantMap templateDocument() {
    return {{"owners", QVariantList{"u1", "public"}},
            {"name", "Party"},
            {"sizePixels", QVariantList{1800, 1200}},
            {"schemaVersion", 1},
            {"layers", QVariantList{kColourLayer, mediaLayer(1)}},
            {"scenes", QVariantList{kScene}}};
}

// Stands in for the event settings' capture types.
enum class CaptureType { photo, boomerang, slowmo, video, gif, aiPhoto };

// Required keys are checked down into the nested records: a scene without its thumbnail or a layer
// of unknown kind fails the whole template. Optional keys are lenient, and a value of the wrong
// type is treated as if it were not there.
TEST(TemplateRecord, RequiredKeysFailTheDocumentAndOptionalOnesFallBack) {
    struct Case {
        const char* what;
        QVariantMap document;
        bool reads;
    };
    const QVariantMap base = templateDocument();
    // Empty lists are accepted for scenes and layers; only a missing key fails. The scene rows
    // show both rules inside one nested record: a missing "thumbStoragePath" is fatal, a malformed
    // "crop" is not.
    const Case cases[] = {
        {"complete", base, true},
        {"without scenes", with(base, "scenes", absent()), false},
        {"empty scenes", with(base, "scenes", QVariantList{}), true},
        {"scene without thumbnail", with(base, "scenes", QVariantList{with(kScene, "thumbStoragePath", absent())}), false},
        {"scene crop of the wrong form", with(base, "scenes", QVariantList{with(kScene, "crop", 1)}), true},
        {"without owners", with(base, "owners", absent()), false},
        {"without name", with(base, "name", absent()), false},
        {"size of one number", with(base, "sizePixels", QVariantList{1800}), false},
        {"schema version text", with(base, "schemaVersion", "1"), false},
        {"empty layers", with(base, "layers", QVariantList{}), true},
        {"an unknown layer kind", with(base, "layers", QVariantList{kColourLayer, QVariantMap{{"type", "sticker"}}}), false},
        {"forced scenes as text", with(base, "dudidEzorurionForced", "yes"), true},
        {"preview path as number", with(base, "imageStoragePath", 5), true},
        {"aiFilters a number", with(base, "aiFilters", 5), true},
        {"nameInsensitive null", with(base, "nameInsensitive", null()), true},
    };
    for (const Case& c : cases) EXPECT_EQ(reads<Template>(c.document), c.reads) << c.what;

    // The text "yes" is not converted to true; the value is discarded and the flag tests as false.
    const Template t = Template::decode(with(base, "dudidEzorurionForced", "yes"));
    EXPECT_FALSE(t.dudidEzorurionForced);
    EXPECT_FALSE(t.aiFilters);
    EXPECT_EQ(t.pathToCollection(), QString("templates-v1"));
    EXPECT_EQ(t.sizePixels, QSizeF(1800, 1200));
}

// Filters come in two shapes: a list whose entries carry their own "id", and a map whose keys are
// the ids. Both must give the same records.
TEST(TemplateRecord, AiFiltersInListOrLegacyMapForm) {
    const QVariantMap base = templateDocument();
    const QVariantList list{QVariantMap{{"id", "s1"}, {"imageStoragePath", "ai/s1.png"}}};
    EXPECT_EQ(Template::decode(with(base, "aiFilters", list)).aiFilters,
              (std::vector<VivrelFilter>{{"s1", "ai/s1.png"}}));

    // There is no "id" inside the entries here, so "a" and "b" can only come from the map's keys.
    const QVariantMap legacy{{"b", QVariantMap{{"imageStoragePath", "ai/b.png"}}},
                             {"a", QVariantMap{{"imageStoragePath", "ai/a.png"}}}};
    // Sorted by id before comparing, so the test does not depend on the order in which the map's
    // entries are read.
    auto filters = *Template::decode(with(base, "aiFilters", legacy)).aiFilters;
    std::sort(filters.begin(), filters.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    EXPECT_EQ(filters, (std::vector<VivrelFilter>{{"a", "ai/a.png"}, {"b", "ai/b.png"}}));

    // A broken entry in either form leaves the styles absent, not the template unread.
    EXPECT_FALSE(Template::decode(with(base, "aiFilters", QVariantMap{{"a", QVariantMap{}}})).aiFilters);
    EXPECT_FALSE(Template::decode(with(base, "aiFilters", QVariantList{QVariantMap{{"id", "x"}}})).aiFilters);

    // Written back in list form.
    const Template t = Template::decode(with(base, "aiFilters", legacy));
    // A map would convert to an empty list, so a size of 2 shows both that the list form was
    // written and that no filter was lost.
    EXPECT_EQ(t.encode().value("aiFilters").toList().size(), 2);
}

TEST(TemplateRecord, WritesOnlyPresentOptionalsAndLetsTheDatabaseDate) {
    // The "id" key is put into the document to show that it is not written back among the fields.
    const Template t = Template::decode(with(templateDocument(), "id", "other"));
    const QVariantMap written = t.encode();
    EXPECT_EQ(sortedKeys(written), (QStringList{"createdDate", "layers", "modifiedDate", "name", "owners", "scenes",
                                                "schemaVersion", "sizePixels"}));
    // createdDate holds a FieldValue and not a date made on this machine. The re-read below also
    // shows that such a value does not make the document unreadable.
    EXPECT_TRUE(platform::cloud::FieldValue::fromVariant(written.value("createdDate")));
    EXPECT_EQ(Template::decode(written)._layers, t._layers);
}

TEST(TemplateRecord, MediaSlotsAndCaptureTypeSuitability) {
    struct Case {
        std::vector<qint64> orders;
        int slotCount;
    };
    // Slots are the distinct orders of 1 or more. {1, 1, 2} has two because the repeated 1 shares
    // a slot, {5, 2, 5} has two because gaps do not count, and {0, -1} has none.
    const Case cases[] = {{{1, 1, 2}, 2}, {{}, 0}, {{0, -1}, 0}, {{3}, 1}, {{5, 2, 5}, 2}};
    for (const Case& c : cases) {
        // Each template starts with a colour layer, so the counts also show that other kinds of
        // layer take no slot.
        QVariantList layers{kColourLayer};
        for (qint64 order : c.orders) layers.append(mediaLayer(order));
        EXPECT_EQ(Template::decode(with(templateDocument(), "layers", layers)).mediaSlotCount(), c.slotCount) << c.orders.size();
    }

    // These templates differ only in what the suitability rules look at: the number of slots, and
    // whether there are filters. They are named locals because the table below keeps references to
    // them.
    const QVariantList oneStyle{QVariantMap{{"id", "s"}, {"imageStoragePath", "p"}}};
    const Template none = Template::decode(with(templateDocument(), "layers", QVariantList{kColourLayer}));
    const Template one = Template::decode(templateDocument());
    const Template two = Template::decode(with(templateDocument(), "layers", QVariantList{mediaLayer(1), mediaLayer(2)}));
    const Template ai = Template::decode(with(templateDocument(), "aiFilters", oneStyle));
    const Template emptyAi = Template::decode(with(templateDocument(), "aiFilters", QVariantList{}));
    struct Suits {
        const Template& t;
        CaptureType type;
        bool ok;
    };
    // A photo suits a template with no slot as well as one with two. Video is accepted with one
    // slot and refused with none; boomerang and slowmo are refused with two. aiPhoto needs at
    // least one filter, so an empty list is refused just like a missing one.
    const Suits suits[] = {
        {none, CaptureType::photo, true},  {none, CaptureType::video, false},   {one, CaptureType::video, true},
        {one, CaptureType::gif, true},     {two, CaptureType::boomerang, false}, {two, CaptureType::photo, true},
        {one, CaptureType::aiPhoto, false}, {ai, CaptureType::aiPhoto, true},    {emptyAi, CaptureType::aiPhoto, false},
        {two, CaptureType::slowmo, false},
    };
    // The type is streamed as a number because an enum class has no text output of its own.
    for (const Suits& s : suits) EXPECT_EQ(s.t.isSuitable(s.type), s.ok) << int(s.type) << " " << s.t.mediaSlotCount();
}

TEST(TemplateRecord, ScenesSizesDescriptionAndTheBlankTemplate) {
    // The colour layer sits between the two media layers, so the size list below must skip it and
    // still keep the layer order.
    Template t = Template::decode(with(with(templateDocument(), "layers",
                                            QVariantList{mediaLayer(1, QVariantList{0.5, 0.5}), kColourLayer, mediaLayer(2)}),
                                       "scenes", QVariantList{kScene, kScene}));
    // The first layer is 0.5 * 1800 by 0.5 * 1200, or 900 x 600; the second has no size and takes
    // the full 1800 x 1200.
    EXPECT_EQ(t.mediaLayerPixelSizes(), (std::vector<QSizeF>{QSizeF(900, 600), QSizeF(1800, 1200)}));
    EXPECT_EQ(t.scenes().size(), 2u);
    // scenes() works the flag in when it is called: the two stored scenes become three, with the
    // transparent one in front. Code that indexes into scenes() must allow for that shift.
    t.transparentScene = true;
    ASSERT_EQ(t.scenes().size(), 3u);
    EXPECT_EQ(t.scenes().front(), DudidEzorurScene::transparent());
    EXPECT_EQ(t.scenes().front().storagePath, "BUNDLED:transparentScene.png");
    EXPECT_EQ(t.debugDescription(), "Template id=nil: Party");

    // With neither owner nor size given, a placeholder owner and the 1800 x 1200 size are filled
    // in, so the template is complete before anyone is signed in.
    const Template blank = Template::blankOneShot(std::nullopt, std::nullopt);
    EXPECT_EQ(blank.id, QString("create_blank_one_shot"));
    EXPECT_EQ(blank.owners, QStringList{"unknown-uid"});
    EXPECT_EQ(blank.sizePixels, QSizeF(1800, 1200));
    EXPECT_EQ(blank.mediaSlotCount(), 1);
    // Checked with ASSERT since the lines below index both layers, and the colour layer's pointer
    // is checked as well before it is used.
    ASSERT_EQ(blank.layers().size(), 2u);
    ASSERT_TRUE(blank.layers()[0].as<ColorLayer>());
    EXPECT_EQ(blank.layers()[0].as<ColorLayer>()->color.value(), QColor(Qt::white));
    EXPECT_EQ(blank.layers()[1].as<MediaLayer>()->resizingBehavior, LayerResizingBehavior::scaleAspectFit);
    EXPECT_TRUE(blank.transparentScene.value_or(false));
    EXPECT_EQ(Template::blankOneShot("u9", QSizeF(600, 400)).owners, QStringList{"u9"});
}

// Colour-only by default, which is the smallest layer list that isValid() accepts.
QVariantMap attractDocument(QVariantList layers = {kColourLayer}) {
    return {{"owners", QVariantList{"public"}},
            {"name", "Night"},
            {"schemaVersion", 1},
            {"layers", layers},
            {"sizePixels", QVariantList{1920, 1080}}};
}

// Reading is stricter than for templates: an optional key of the wrong type fails the document
// here instead of being dropped.
TEST(AttractScreenRecord, ReadsStrictly) {
    const QVariantMap base = attractDocument();
    for (const char* key : {"owners", "name", "schemaVersion", "layers", "sizePixels"})
        EXPECT_FALSE(reads<AttractScreen>(with(base, key, absent()))) << key;
    // "_layers" is not accepted in place of "layers", although the content under it is fine.
    EXPECT_FALSE(reads<AttractScreen>(with(with(base, "layers", absent()), "_layers", QVariantList{kColourLayer})));
    // A number for the optional "imageStorageUrl" fails the screen, while the template's
    // "imageStoragePath" tolerates one.
    EXPECT_FALSE(reads<AttractScreen>(with(base, "imageStorageUrl", 3)));
    EXPECT_FALSE(reads<AttractScreen>(with(base, "layers", QVariantList{QVariantMap{{"type", "photo"}}})));
    EXPECT_TRUE(reads<AttractScreen>(base));

    AttractScreen a = AttractScreen::decode(with(base, "nameInsensitive", "night"));
    EXPECT_EQ(a.pathToCollection(), QString("attractScreens-v1"));
    // "nameInsensitive" is written only because the document had it; the base document reads
    // without it.
    EXPECT_EQ(sortedKeys(a.encode()),
              (QStringList{"createdDate", "layers", "modifiedDate", "name", "nameInsensitive", "owners", "schemaVersion",
                           "sizePixels"}));
    EXPECT_EQ(a.description(), "AttractScreen id=nil");
    // Screens with the same id are equal even when their names differ, so equality cannot be used
    // to detect an edited screen.
    AttractScreen b = a;
    a.id = b.id = "x";
    b.name = "Other";
    EXPECT_EQ(a, b);
}

// Decoding and validity are separate steps: every document here reads, and isValid() then judges
// the layer list and the schema version, logging the reason when it refuses.
TEST(AttractScreenRecord, ValidityRules) {
    const QVariantMap colour = kColourLayer;
    const QVariantMap video{{"type", "video"}, {"storagePath", "v.mp4"}};
    const QVariantMap live{{"type", "liveview"}};
    const QVariantMap photo{{"type", "photo"}, {"resizingBehavior", "none"}};
    const QVariantMap none{{"type", "none"}};
    struct Case {
        const char* what;
        QVariantList layers;
        const char* reason;  // null: valid
    };
    // The first layer must be a colour. Video and liveview count as dynamic, at most one of each,
    // and neither may follow a photo, which is static; a none layer does not count as static. The
    // row with two liveviews around a photo breaks two rules, and the expected reason is the
    // number of liveviews.
    const Case cases[] = {
        {"colour only", {colour}, nullptr},
        {"colour video live photo photo", {colour, video, live, photo, photo}, nullptr},
        {"colour none live", {colour, none, live}, nullptr},
        {"colour live video", {colour, live, video}, nullptr},
        {"colour photo video", {colour, photo, video}, ", dynamic layer after static layer is not allowed"},
        {"colour video video", {colour, video, video}, ", too many video layers"},
        {"colour live photo live", {colour, live, photo, live}, ", too many liveview layers"},
        {"colour media", {colour, mediaLayer(1)}, ", media layers not allowed"},
        {"photo first", {photo}, ", expected first layer to be ColorLayer"},
        {"no layers", {}, ": 0 layers"},
    };
    // These are plain tests without the StoreTest fixture, so logging has to be switched on here
    // or the log checks would find nothing.
    platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
    for (const Case& c : cases) {
        // Made anew for each case, before isValid() runs, so that lines logged by earlier cases
        // are not counted.
        LogTail log;
        EXPECT_EQ(AttractScreen::decode(attractDocument(c.layers)).isValid(), c.reason == nullptr) << c.what;
        if (c.reason) EXPECT_EQ(log.count(QStringLiteral("AttractScreen isValid: ERROR") + c.reason), 1) << c.what;
        else EXPECT_EQ(log.count("isValid"), 0) << c.what;
    }
    LogTail log;
    // The layers are valid here, so the version alone causes the refusal.
    EXPECT_FALSE(AttractScreen::decode(with(attractDocument(), "schemaVersion", 2)).isValid());
    EXPECT_EQ(log.count("AttractScreen isValid: ERROR, unexpected schemaVersion of 2"), 1);
}

TEST(AttractScreenRecord, LiveviewIndexAndBuiltInDefault) {
    const QVariantMap hidden{{"type", "liveview"}, {"alpha", 0}};
    const QVariantMap shown{{"type", "liveview"}, {"alpha", 1}};
    const QVariantMap plain{{"type", "liveview"}};
    // The liveview at index 1 has alpha 0, and no index is returned even though a visible one
    // follows at index 2. A liveview without an alpha counts as visible, which gives index 1 in
    // the next check.
    EXPECT_EQ(AttractScreen::decode(attractDocument({kColourLayer, hidden, shown})).visibleLiveviewLayerIndex(), std::nullopt);
    EXPECT_EQ(AttractScreen::decode(attractDocument({kColourLayer, plain})).visibleLiveviewLayerIndex(), 1);
    EXPECT_EQ(AttractScreen::decode(attractDocument({kColourLayer})).visibleLiveviewLayerIndex(), std::nullopt);

    // The built-in screen has to obey the same rules as stored ones: liveview at index 1 and video
    // at 2 come before the static photo at 3.
    const AttractScreen d = AttractScreen::builtInDefault();
    EXPECT_EQ(d.name, "Default");
    EXPECT_FALSE(d.id);
    EXPECT_TRUE(d.isValid());
    EXPECT_EQ(d.visibleLiveviewLayerIndex(), 1);
    ASSERT_EQ(d.layers().size(), 4u);
    EXPECT_EQ(d.layers()[2].as<VideoLayer>()->storagePath, QString("BUNDLED:attractscreen-video.mp4"));
    EXPECT_EQ(d.layers()[2].value().alpha, 0.8);
    // The pointer is null if the layer is of another kind, hence the ASSERT before it is used.
    const PhotoLayer* text = d.layers()[3].as<PhotoLayer>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->storagePath, QString("BUNDLED:attractscreen-textlayer.png"));
    // Origin and size are fractions of the canvas: on one 1920 pixels wide, the text layer would
    // start at about 184.
    EXPECT_EQ(text->origin, QPointF(0.0959, 0.2822));
    EXPECT_EQ(text->size, QSizeF(0.8081, 0.4355));
    EXPECT_EQ(text->resizingBehavior, LayerResizingBehavior::scaleAspectFit);
    // It is also a document that reads back.
    const QVariantMap written = with(with(d.encode(), "createdDate", absent()), "modifiedDate", absent());
    EXPECT_EQ(AttractScreen::decode(written).layers(), d.layers());
}

// The layer list is empty but must be there: the key is required even though the stickers come
// from "storagePaths".
QVariantMap stickerDocument() {
    return {{"owners", QVariantList{"public"}},
            {"storagePaths", QVariantList{"s/1.png", "s/2.png"}},
            {"name", "Hats"},
            {"nameInsensitive", "hats"},
            {"schemaVersion", 1},
            {"layers", QVariantList{}},
            {"sizePixels", QVariantList{500, 500}}};
}

// "nameInsensitive" is required here, whereas attract screens read without it.
TEST(StickerSetRecord, ReadsStrictlyAndNeverFillsCreator) {
    const QVariantMap base = stickerDocument();
    EXPECT_TRUE(reads<StickerSet>(base));
    for (const char* key : {"nameInsensitive", "storagePaths", "owners", "name", "schemaVersion", "layers", "sizePixels"})
        EXPECT_FALSE(reads<StickerSet>(with(base, key, absent()))) << key;
    // modifiedDate may be missing, but a text that is no date fails the set instead of being
    // ignored.
    EXPECT_FALSE(reads<StickerSet>(with(base, "modifiedDate", "yesterday")));
    // A "createdBy" in the document is neither read nor written, so reading a set and writing it
    // back drops that key.
    const StickerSet s = StickerSet::decode(with(base, "createdBy", "someone"));
    EXPECT_FALSE(s.createdBy);
    EXPECT_FALSE(s.modifiedDate);
    EXPECT_FALSE(s.encode().contains("createdBy"));
    EXPECT_EQ(s.storagePaths, (QStringList{"s/1.png", "s/2.png"}));

    // Equality covers the local file as well as the storage path, so two downloads of one sticker
    // to different files are not equal.
    const Sticker a{"s/1.png", QUrl::fromLocalFile("/tmp/a.png")};
    const Sticker b{"s/1.png", QUrl::fromLocalFile("/tmp/b.png")};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (Sticker{"s/1.png", QUrl::fromLocalFile("/tmp/a.png")}));
}

}  // namespace
