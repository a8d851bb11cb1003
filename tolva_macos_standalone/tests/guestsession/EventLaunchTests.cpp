// Launch problems in their check order, the kinds of assets not downloaded
// (against the asset downloader's own list of downloads) and the attract
// screen that applies.
#include "assets/AssetDownloadLists.h"
#include "assets/DownloadManager.h"
#include "imaging/LocalAssetSeam.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "platform/foundation/Folders.h"
#include "session/Current.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tolva;
using Problem = EventLaunchProblem;
using CaptureType = EventSettings::CaptureType;

namespace {

// Checks what keeps an event from launching, which of its assets are still to be downloaded, and
// which attract screen it shows. The fixture signs in an account with a tenant and fills the
// shared gallery, template and attract-screen caches, so its event starts out launchable. Each
// test then damages the event, a cache entry or the account and asks again. Asset tests first
// write a download list to disk, because the answers are compared with that list and not with
// files.
LayerContainer photoLayer(const QString& path) {
    PhotoLayer layer;
    layer.storagePath = path;
    return layer;
}

LayerContainer mediaLayer(qint64 order) {
    MediaLayer layer;
    layer.order = order;
    return layer;
}

class EventLaunchTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    Event event;

    void SetUp() override {
        // The tenant entry keeps tenantIdMissing away; the last step of the order test signs in an
        // account without it to get that problem.
        Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"brismereTenants", QVariantList{QVariantMap{{"id", "t"}}}}});
        Gallery gallery;
        gallery.id = "g1";
        Gallery::cache().insert("g1", gallery);
        Template t;
        t.id = "t1";
        // The photo layer gives the template a path to download, and the single media layer gives
        // it one slot, which fits a photo capture.
        t.setLayers({photoLayer("templates/t1/frame.png"), mediaLayer(0)});
        Template::cache().insert("t1", t);
        AttractScreen attract;
        attract.id = "a1";
        attract.setLayers({photoLayer("attract/a1/loop.png")});
        AttractScreen::cache().insert("a1", attract);
        event.id = "e1";
        event.name = "Party";
        event.galleryId = "g1";
        event.templateIds = {"t1"};
        event.storagePath = "events/e1";
        event._attractScreenId = "a1";
        event.settings._captureTypes = {CaptureType::photo};
    }
    // The downloader's list as a restart would read it.
    static void downloaded(const QStringList& paths) {
        AssetDownloadLists::Downloads downloads;
        for (const QString& path : paths) {
            AssetDownload d;
            d.storagePath = path;
            d.downloaded = true;
            // Every listed path shares this relative file name. The kind tests only need the path
            // marked as downloaded, but the seam test at the end expects exactly this name in its
            // URL.
            d.pathRelativeToFolder = "template-t1/abcdefghijkl-x.png";
            downloads[path] = d;
        }
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
        ASSERT_TRUE(AssetDownloadLists::writeDownloads(platform::Folders::applicationSupport() + "/downloads", downloads));
    }
};

TEST_F(EventLaunchTest, ProblemsAreFoundInCheckOrder) {
    EXPECT_EQ(launchProblem(event), std::nullopt);
    // Each step breaks one more thing; the earliest broken check wins.
    struct Step {
        // The change takes the event, but some steps alter a shared cache or the signed-in account
        // instead, as launchProblem reads those too.
        std::function<void(Event&)> breakIt;
        Problem expected;
        bool dataLoaded;
    };
    // The table runs from the last check to the first, so every new problem has to outrank all
    // those already present. For example, the gallery is marked expired before galleryId is set to
    // "other", and the result must move from galleryExpired to galleryDoesNotExist. Reordering the
    // rows would let an earlier check hide a later one.
    const Step steps[] = {
        {[](Event& e) { e.settings._captureTypes = {CaptureType::video}; Template::cache()["t1"].setLayers({mediaLayer(0), mediaLayer(1)}); (void)e; },
         Problem::noTemplatesForCaptureType, false},
        {[](Event& e) { e.settings._captureTypes = {}; }, Problem::noCaptureTypesEnabled, true},
        {[](Event& e) { e._attractScreenId = "gone"; }, Problem::attractScreenDoesNotExist, false},
        {[](Event& e) { e.storagePath.reset(); }, Problem::storagePathDoesNotExist, false},
        {[](Event& e) { e.templateIds = {"not-cached"}; }, Problem::templateDoesNotExist, false},
        {[](Event&) { Gallery::cache()["g1"].expired = true; }, Problem::galleryExpired, false},
        {[](Event& e) { e.galleryId = "other"; }, Problem::galleryDoesNotExist, false},
        {[](Event&) { Current::setUserAccount(QVariantMap{{"uid", "u1"}}); }, Problem::tenantIdMissing, false},
    };
    for (const Step& step : steps) {
        // The fixture's own event is passed, not a copy, so damage adds up from step to step and
        // nothing is repaired.
        step.breakIt(event);
        const auto problem = launchProblem(event);
        // This has to stop the test on an empty result, because the lines below dereference the
        // optional.
        ASSERT_TRUE(problem) << rawValue(step.expected).toStdString();
        EXPECT_EQ(*problem, step.expected) << rawValue(*problem).toStdString();
        EXPECT_EQ(dataLoaded(*problem), step.dataLoaded) << rawValue(*problem).toStdString();
        EXPECT_FALSE(title(*problem).isEmpty());
        EXPECT_FALSE(message(*problem).isEmpty());
    }
    EXPECT_EQ(title(Problem::galleryExpired), "Gallery expired");
    EXPECT_EQ(message(Problem::noCaptureTypesEnabled), "Please turn on at least one capture type in the event.");
    // No account at all counts the same as an account without tenants. The event still carries all
    // the other faults, so this also shows the tenant check coming first.
    Current::setUserAccount(std::nullopt);
    EXPECT_EQ(launchProblem(event), Problem::tenantIdMissing);
}

// One fitting type is enough: photo and video together pass on a two-slot template, although video
// alone fails on it.
TEST_F(EventLaunchTest, CaptureTypesNeedAFittingTemplate) {
    struct Case {
        std::set<CaptureType> types;
        bool twoSlots;
        bool problem;
    };
    for (const Case& c : {Case{{CaptureType::photo}, true, false}, Case{{CaptureType::video}, true, true},
                          Case{{CaptureType::video, CaptureType::photo}, true, false},
                          Case{{CaptureType::video}, false, false}, Case{{CaptureType::aiPhoto}, false, true}}) {
        // Slots are counted by distinct order, not by layer. Orders 0 and 1 make two slots, while
        // 3 and 3 make one, which is why video alone passes with two media layers in the fourth
        // case.
        Template::cache()["t1"].setLayers(c.twoSlots ? std::vector<LayerContainer>{mediaLayer(0), mediaLayer(1)}
                                                     : std::vector<LayerContainer>{mediaLayer(3), mediaLayer(3)});
        event.settings._captureTypes = c.types;
        // The offered types can be fewer than those stored in _captureTypes. With none left there
        // is no type to fit to a template, so the case is skipped.
        const std::set<CaptureType> offered = event.settings.captureTypes(event);
        if (offered.empty()) continue;  // a type this build cannot offer
        // The comparison is false both for no problem and for a different one, so a case marked
        // false only rules out the template problem.
        EXPECT_EQ(launchProblem(event) == Problem::noTemplatesForCaptureType, c.problem) << c.types.size();
    }
}

TEST_F(EventLaunchTest, AssetKindsNotDownloadedAreListedInOrder) {
    // Without privilege flags no attract screen is forced, so the event's own "a1" is the one
    // examined.
    Gallery::cache()["g1"].privilegeFlags = {};
    StickerSet stickers;
    stickers.id = "s1";
    stickers.storagePaths = {"stickers/one.png"};
    StickerSet::cache().insert("s1", stickers);
    event.stickerSetId = "s1";
    EventCaptureBranding branding;
    branding.backgroundImageStoragePath = "branding/bg.png";
    event.captureBranding = branding;

    // Vectors compare by position, so this fixes the order of the kinds as well as which ones are
    // present.
    const std::vector<EventAssetType> all{EventAssetType::attractScreen, EventAssetType::templates,
                                          EventAssetType::stickerSet, EventAssetType::captureBranding};
    // An empty list is written, so each kind that has a storage path counts as missing.
    downloaded({});
    EXPECT_EQ(assetTypesNotDownloaded(event), all);
    EXPECT_EQ(listDescription(all), "Attract Screen, Templates, Sticker Set, iPad Branding elements");
    EXPECT_EQ(listDescription({}), "");
}

TEST_F(EventLaunchTest, DownloadedKindsAreNotListed) {
    StickerSet stickers;
    stickers.id = "s1";
    stickers.storagePaths = {"stickers/one.png"};
    StickerSet::cache().insert("s1", stickers);
    event.stickerSetId = "s1";
    // The only paths of the attract screen and the template are listed, while "stickers/one.png"
    // is not, so just the sticker set remains. The event has no branding, which therefore adds
    // nothing.
    downloaded({"attract/a1/loop.png", "templates/t1/frame.png"});
    EXPECT_EQ(assetTypesNotDownloaded(event), std::vector<EventAssetType>{EventAssetType::stickerSet});
    // A sticker set the cache does not hold, and no attract-screen id: the
    // built-in attract screen ships with the program.
    event.stickerSetId = "not-cached";
    event._attractScreenId.reset();
    EXPECT_EQ(assetTypesNotDownloaded(event), std::vector<EventAssetType>{});
    // An empty result has two causes, no id or an id the cache does not hold. Only the second is
    // reported as a missing asset, as the next check shows.
    EXPECT_EQ(attractScreen(event), std::nullopt);
    // An attract-screen id the cache does not hold is missing.
    event._attractScreenId = "gone";
    EXPECT_EQ(assetTypesNotDownloaded(event), std::vector<EventAssetType>{EventAssetType::attractScreen});
    // Templates not in the cache report nothing.
    event._attractScreenId = "a1";
    // A missing template still blocks the launch, but through launchProblem as
    // templateDoesNotExist and not through this list.
    event.templateIds = {"not-cached"};
    EXPECT_EQ(assetTypesNotDownloaded(event), std::vector<EventAssetType>{});
}

TEST_F(EventLaunchTest, TheGalleryCanForceAnAttractScreen) {
    AttractScreen forced;
    forced.id = "forced";
    AttractScreen::cache().insert("forced", forced);
    ASSERT_EQ(attractScreen(event)->id, QString("a1"));
    // The flag is the prefix "forced-attract-" followed by the attract screen's id, which here is
    // itself "forced". It wins over the event's own "a1".
    Gallery::cache()["g1"].privilegeFlags = {"forced-attract-forced"};
    EXPECT_EQ(attractScreen(event)->id, QString("forced"));
    // When the forced screen is not cached there is no falling back to "a1", although that one is
    // still there; the launch is refused instead.
    AttractScreen::cache().remove("forced");
    EXPECT_EQ(attractScreen(event), std::nullopt);
    EXPECT_EQ(launchProblem(event), Problem::attractScreenDoesNotExist);
}

TEST(LayerStoragePaths, PhotoAndVideoLayersInOrder) {
    VideoLayer video;
    video.storagePath = "v.mp4";
    PhotoLayer noPath;
    const std::vector<LayerContainer> layers{photoLayer("a.png"), mediaLayer(0), LayerContainer(noPath), video,
                                             photoLayer("")};
    // Media layers and photo layers without a path are skipped, but a path that is set and empty
    // is kept. Five layers therefore give three entries.
    EXPECT_EQ(layerStoragePaths(layers), (QStringList{"a.png", "v.mp4", ""}));
    EXPECT_EQ(layerStoragePaths({}), QStringList{});
}

}  // namespace

namespace {

TEST_F(EventLaunchTest, RenderersFindDownloadedFilesThroughTheSeam) {
    downloaded({"templates/t1/frame.png"});
    // The seam has to be installed before localUrl is asked, since the download manager supplies
    // the answers behind it.
    DownloadManager::installSeams();
    // The URL joins the downloads folder and the relative path from the list. The test writes no
    // image there, so the answer comes from the list entry alone.
    EXPECT_EQ(LocalAssetSeam::localUrl("templates/t1/frame.png"),
              QUrl::fromLocalFile(platform::Folders::applicationSupport() + "/downloads/template-t1/abcdefghijkl-x.png"));
    EXPECT_EQ(LocalAssetSeam::localUrl("templates/t1/other.png"), std::nullopt);
}

}  // namespace
