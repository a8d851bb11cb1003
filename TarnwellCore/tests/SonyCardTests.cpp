// The Sony HTTP camera's card against the simulator: paging, merging with
// observers, protected items, downloads, metadata and deletion.

#include "SonyTestSupport.h"

#include "TarnwellCore/Sony/Filesystem/TWLSonyFileStorage.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileSystemItem.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyRootDirectory.h"

#include <QImage>

using namespace sonytest;

namespace {

// Drives the file storage of a simulated Sony camera through a fixture that connects, switches the
// camera to file access and waits for the listing that loads by itself. openCard() comes before
// any load(), because it sets the storage and root that load() and the tests use. It also clears
// the request log and registers an observer, so the log and the changes vector cover only what the
// test does afterwards. Observer calls are kept as Change records holding names, which can be
// compared by value, and completions are awaited by spinning the main loop.
struct Change {
    TWLFileSystemModificationOperation operation;
    QStringList names;
};

}  // namespace

class SonyCardTest : public SonyCameraTest {
protected:
    // The storage's download lines go before the simulator stops.
    void TearDown() override {
        root.reset();
        storage.reset();
        SonyCameraTest::TearDown();
    }

    // Sets the number of still contents itself, so contents chosen by a test must be set after
    // this call. The ASSERT macros here end only this helper when they fail, not the calling test.
    void openCard(int contents) {
        simulator->setStillContents(contents);
        connectOrFail();
        Outcome toCard;
        camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, record(toCard));
        ASSERT_TRUE(wait(toCard));
        ASSERT_FALSE(toCard.error);
        ASSERT_EQ(camera->storageDevices().size(), 1);
        storage = std::dynamic_pointer_cast<TWLSonyFileStorage>(camera->storageDevices().front());
        root = storage->sonyRootDirectory();
        // The camera-function result reloads the card by itself.
        ASSERT_TRUE(testsupport::spinUntil([&] { return root->childrenLoaded() && !root->childrenLoading(); }, 20000));
        // Shows that asking for the FilesystemAccess category is what moved the camera to Contents
        // Transfer.
        ASSERT_EQ(simulator->requestsNamed("setCameraFunction").back().params, QJsonArray{"Contents Transfer"});
        // Drops the requests made while connecting and by the automatic load, so page counts in
        // the tests start at zero.
        simulator->clearRequests();
        storage->addFileSystemObserver([this](TWLFileStorage&, const auto&, TWLFileSystemModificationOperation op, const auto& items) {
            Change c{op, {}};
            for (const auto& i : items) c.names << i->name();
            changes.push_back(c);
        });
    }

    // Reloads the listing and returns its error. nullopt means success, so callers write
    // ASSERT_FALSE(load()). The loading flag must be set as soon as loadChildren() returns and be
    // cleared once the completion has run.
    std::optional<platform::Error> load() {
        Outcome outcome;
        root->loadChildren(record(outcome));
        EXPECT_TRUE(root->childrenLoading());
        EXPECT_TRUE(wait(outcome, 20000));
        EXPECT_FALSE(root->childrenLoading());
        return outcome.error;
    }

    std::shared_ptr<TWLSonyFileStorage> storage;
    std::shared_ptr<TWLSonyRootDirectory> root;
    std::vector<Change> changes;
};

TEST_F(SonyCardTest, ContentsAreListedInPagesOfAHundred) {
    openCard(250);
    ASSERT_FALSE(load());
    const auto pages = simulator->requestsNamed("getContentList");
    ASSERT_EQ(pages.size(), 3u);
    // Each pair is start index and count. The last page starts at 200 and asks only for the 50
    // that remain of 250, not for a full hundred, and no fourth request follows.
    const std::pair<int, int> expected[] = {{0, 100}, {100, 100}, {200, 50}};
    for (size_t i = 0; i < 3; ++i) {
        const QJsonObject p = pages[i].params.at(0).toObject();
        EXPECT_EQ(p.value("stIdx").toInt(), expected[i].first);
        EXPECT_EQ(p.value("cnt").toInt(), expected[i].second);
        EXPECT_EQ(pages[i].version, "1.3");
        EXPECT_EQ(pages[i].service, "avContent");
    }
    ASSERT_EQ(root->sonyChildren().size(), 250);
    EXPECT_EQ(root->sonyChildren().front()->name(), "DSC00001.JPG");
    EXPECT_TRUE(root->sonyChildren().front()->isKnownImageType());
    EXPECT_EQ(root->sonyChildren().front()->dateCreated(), QDateTime(QDate(2026, 3, 4), QTime(4, 6, 7), Qt::UTC));
    EXPECT_TRUE(root->childrenLoaded());
}

TEST_F(SonyCardTest, AnUnchangedReloadTellsNobodyAndKeepsTheItems) {
    openCard(3);
    ASSERT_FALSE(load());
    // The list holds pointers, so the comparison after the reload checks that the very same item
    // objects were kept, not merely items with equal names.
    const auto first = root->sonyChildren();
    bool reloaded = false;
    root->loadChildrenAndNotify(true, [&](const auto& e) {
        EXPECT_FALSE(e);
        reloaded = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return reloaded; }));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(root->sonyChildren(), first);
    // One content more and one less: each is told once.
    auto contents = simulator->contents();
    contents.erase(contents.begin());
    contents.push_back({"image:content?contentId=99", {"DSC00099.JPG"}});
    simulator->setContents(contents);
    reloaded = false;
    root->loadChildrenAndNotify(true, [&](const auto&) { reloaded = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return reloaded; }));
    // The addition is reported before the removal, each as its own change with a single name,
    // although both come from one reload.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].operation, TWLFileSystemModificationOperation::Added);
    EXPECT_EQ(changes[0].names, QStringList{"DSC00099.JPG"});
    EXPECT_EQ(changes[1].operation, TWLFileSystemModificationOperation::Removed);
    EXPECT_EQ(changes[1].names, QStringList{"DSC00001.JPG"});
    // The item that was at index 1 moves to the front after the removal and is still the same
    // object.
    EXPECT_EQ(root->sonyChildren().at(0), first.at(1));
    // A card that became empty empties the listing.
    simulator->setContents({});
    changes.clear();
    // An empty card is a successful load, so no error is expected along with the empty listing.
    ASSERT_FALSE(load());
    EXPECT_TRUE(root->sonyChildren().isEmpty());
}

TEST_F(SonyCardTest, AShortOrEmptyPageEndsTheListing) {
    openCard(250);
    // With a cap of 0 the first page comes back empty although the card has 250 contents. The
    // listing must then stop after one request, since the start index could not advance.
    simulator->setContentListCap(0);
    ASSERT_FALSE(load());
    EXPECT_EQ(simulator->count("getContentList"), 1);
    EXPECT_TRUE(root->sonyChildren().isEmpty());
    // With at most 60 entries per answer, a page shorter than the hundred asked for does not end
    // the listing. The next start index follows what was received, so the second request begins at
    // 60 and all 250 items still arrive.
    simulator->setContentListCap(60);
    simulator->clearRequests();
    ASSERT_FALSE(load());
    EXPECT_EQ(root->sonyChildren().size(), 250);
    EXPECT_EQ(simulator->requestsNamed("getContentList").at(1).params.at(0).toObject().value("stIdx").toInt(), 60);
}

TEST_F(SonyCardTest, ProtectedContentIsNotDeleted) {
    simulator->setContents({{"image:1", {"DSC00001.JPG"}, "still", true}, {"image:2", {"DSC00002.ARW", "DSC00002.JPG"}}});
    openCard(0);
    // openCard(0) sets the card's contents itself, so the two entries are put back before the
    // load.
    simulator->setContents({{"image:1", {"DSC00001.JPG"}, "still", true}, {"image:2", {"DSC00002.ARW", "DSC00002.JPG"}}});
    ASSERT_FALSE(load());
    const auto items = root->sonyChildren();
    // Two contents give three items: image:2 has a raw and a JPEG original, and each file becomes
    // its own item while sharing the handle of the content.
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0]->isProtected());
    EXPECT_EQ(items[1]->handle(), items[2]->handle());
    Outcome refused;
    items[0]->removeFromDevice(record(refused));
    // Even a refusal that needs no request is reported later, never from inside
    // removeFromDevice(), so callers can rely on the completion running after the call has
    // returned.
    EXPECT_FALSE(refused.done);
    ASSERT_TRUE(wait(refused));
    EXPECT_EQ(codeOf(refused), 1006);
    EXPECT_EQ(simulator->count("deleteContent"), 0);
    // Deleting one original deletes the content and removes only that item.
    Outcome deleted;
    items[2]->removeFromDevice(record(deleted));
    ASSERT_TRUE(wait(deleted));
    EXPECT_FALSE(deleted.error);
    EXPECT_EQ(simulator->requestsNamed("deleteContent").back().params, (QJsonArray{QJsonObject{{"uri", QJsonArray{"image:2"}}}}));
    EXPECT_EQ(root->sonyChildren().size(), 2);
    // The observer may hear of the removal after the completion has run, so the change is waited
    // for instead of being read at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes.back().operation, TWLFileSystemModificationOperation::Removed);
    EXPECT_EQ(changes.back().names, QStringList{"DSC00002.JPG"});
    // A deletion the camera refuses keeps the item.
    Outcome failed;
    // This item is the ARW that shared image:2 with the deleted JPEG, so the request names a
    // content that was already deleted. The refusal arrives as 1011 and the item stays listed.
    items[1]->removeFromDevice(record(failed));
    ASSERT_TRUE(wait(failed));
    EXPECT_EQ(codeOf(failed), 1011);
    EXPECT_EQ(root->sonyChildren().size(), 2);
}

TEST_F(SonyCardTest, FilesThumbnailsAndMetadataDownload) {
    openCard(2);
    ASSERT_FALSE(load());
    auto item = root->sonyChildren().front();
    QByteArray whole;
    Outcome streamed;
    // The value returned by the preflight block travels along as context: the 7 given here must
    // come back with each chunk. The chunks are joined in order of arrival and compared with the
    // file's full bytes.
    auto progress = item->streamItemWithPreflightBlock([](auto&) { return QVariant(7); },
                                                       [&](auto&, const QByteArray& chunk, const QVariant& context) {
                                                           EXPECT_EQ(context.toInt(), 7);
                                                           whole += chunk;
                                                           return TWLFileStreamInstruction::Continue;
                                                       },
                                                       [&](auto&, const auto& e, const QVariant&) {
                                                           streamed.error = e;
                                                           streamed.done = true;
                                                       });
    ASSERT_TRUE(progress);
    ASSERT_TRUE(wait(streamed));
    EXPECT_FALSE(streamed.error);
    EXPECT_EQ(whole, simulator->contentBytes("DSC00001.JPG"));
    EXPECT_EQ(item->size(), uint64_t(whole.size()));
    QByteArray thumbnail;
    Outcome thumbnailDone;
    item->fetchThumbnailWithPreflightBlock([](auto&) { return true; }, [&](auto&, const auto& e, const QByteArray& data) {
        thumbnail = data;
        thumbnailDone.error = e;
        thumbnailDone.done = true;
    });
    ASSERT_TRUE(wait(thumbnailDone));
    EXPECT_FALSE(thumbnailDone.error);
    EXPECT_EQ(QImage::fromData(thumbnail).size(), QSize(160, 120));
    Outcome declined;
    // Returning false declines the fetch, but the completion still runs, with error 1004, so a
    // caller waiting for it is not left hanging.
    item->fetchPreviewWithPreflightBlock([](auto&) { return false; }, [&](auto&, const auto& e, const auto&) {
        declined.error = e;
        declined.done = true;
    });
    ASSERT_TRUE(wait(declined));
    EXPECT_EQ(codeOf(declined), 1004);
    // A declined metadata fetch says so too.
    Outcome metadataDeclined;
    item->fetchEXIFMetadataWithPreflightBlock([](auto&) { return false; }, [&](auto&, const auto& e, const auto&) {
        metadataDeclined.error = e;
        metadataDeclined.done = true;
    });
    ASSERT_TRUE(wait(metadataDeclined));
    EXPECT_EQ(codeOf(metadataDeclined), 1004);
    Outcome metadata;
    item->fetchEXIFMetadataWithPreflightBlock([](auto&) { return true; }, [&](auto&, const auto& e, const auto&) {
        metadata.error = e;
        metadata.done = true;
    });
    ASSERT_TRUE(wait(metadata));
    EXPECT_FALSE(metadata.error);
    Outcome video;
    // The preflight agrees here, so 1017 does not come from declining: this item is a JPEG still,
    // and asking it for video metadata ends in an error.
    item->fetchVideoMetadataWithPreflightBlock([](auto&) { return true; }, [&](auto&, const auto& e, const auto&) {
        video.error = e;
        video.done = true;
    });
    ASSERT_TRUE(wait(video));
    EXPECT_EQ(codeOf(video), 1017);
}

TEST_F(SonyCardTest, AddressesOutsideTheCameraAreNotFetched) {
    openCard(0);
    QJsonObject entry{{"uri", "image:9"},
                      {"contentKind", "still"},
                      {"isProtected", "false"},
                      {"content", QJsonObject{{"original", QJsonArray{QJsonObject{{"fileName", "a.JPG"}, {"url", "http://127.0.0.1:1/a.JPG"}},
                                                                      QJsonObject{{"fileName", "b.JPG"}, {"url", "file:///etc/passwd"}},
                                                                      QJsonObject{{"fileName", "c.JPG"},
                                                                                  {"url", simulator->apiURL("/contents/original/c.JPG").toString()}}}},
                                              {"thumbnailUrl", "http://example.invalid/t.jpg"}}}};
    // Originals are filtered one by one: a.JPG points to another host and port and b.JPG to a
    // local file, so only c.JPG, whose address is on the simulator, becomes an item.
    const auto items = TWLSonyFileSystemItem::itemsFromContentItem(entry, root);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name(), "c.JPG");
    // A thumbnail address on a foreign host is blanked, but it does not cost the item its place in
    // the listing.
    EXPECT_TRUE(items[0]->thumbnailURL().isEmpty());
}
