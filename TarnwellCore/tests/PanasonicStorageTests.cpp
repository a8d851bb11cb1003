// A Panasonic camera's card against the camera simulator and its content
// directory on 127.0.0.182: the storage and its folders, Browse paging and
// merging, removal with DestroyObject, and the files' metadata, images and
// streams from the file server's own port. Timed steps run on the manual clock.

#include "PanasonicTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"
#include "TarnwellCore/Panasonic/PanasonicFileSystemFolderItem.h"
#include "TarnwellCore/Panasonic/PanasonicFileSystemItem.h"
#include "TarnwellCore/Panasonic/PanasonicStorage.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/camerafiles/CameraFiles.h"
#include "testsupport/panasonic/PanasonicContentDirectory.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <map>
#include <QTimeZone>

using namespace TarnwellCore;
using panasonicsim::PanasonicContentDirectory;
using panasonicsim::PanasonicHTTPCameraSimulator;

namespace {

using Children = QList<std::shared_ptr<TWLFileSystemItem>>;
using Profiles = std::vector<std::pair<QString, QString>>;

// The shared clock that the code under test also schedules on. pendingCount() therefore shows when
// a delay or retry has been set up, and advance() makes it due without real waiting.
platform::Clock& manualClock() { return platform::Clock::shared(); }

// Turns success into 0, so that one comparison covers both outcomes; the EXIF cases use
// TWLErrorCode(0) for "no error" in the same way.
int64_t code(const std::optional<platform::Error>& error) { return error ? error->code : 0; }

// One observer call.
struct Change {
    TWLFileSystemModificationOperation operation;
    // Handles as text, in the order they were reported. A recorded change thus keeps no removed
    // file alive and compares directly with a list of strings.
    QStringList handles;
};

// The simulator with its card, a resolved service, the (unconnected) camera
// and its storage.
struct Card {
    PanasonicHTTPCameraSimulator simulator{"127.0.0.182"};
    // On the same address as the simulator, because files listed on another host are dropped from
    // the folder.
    std::shared_ptr<PanasonicContentDirectory> directory = std::make_shared<PanasonicContentDirectory>("127.0.0.182");
    std::shared_ptr<PanasonicService> service;
    std::shared_ptr<PanasonicCamera> camera;
    std::shared_ptr<PanasonicFileStorage> storage;
    // Set near the end of the constructor and null until then, which makes it the mark that the
    // set-up worked.
    std::shared_ptr<PanasonicFileSystemFolderItem> dcim;
    std::vector<Change> changes;

    // Builds everything in the order of need: servers, description, service, camera, storage. A
    // step that fails returns early and leaves `dcim` null, so a test must assert ready() before
    // it touches the rest.
    Card() {
        if (!simulator.start() || !directory->start()) return;
        simulator.setContentDirectory(directory);
        const QString base = QStringLiteral("http://") + simulator.hostWithPort();
        simulator.setDescription(panasonicsim::deviceDescription(base));
        service = PanasonicService::create(panasonictest::ssdpAnswer(base + "/dd.xml"), "tests");
        bool done = false;
        service->resolveMetadata([&](const auto&, const auto&) { done = true; }, nullptr);
        if (!testsupport::spinUntil([&] { return done; }, 10000)) return;
        service->setHostName(simulator.hostWithPort());
        camera = std::dynamic_pointer_cast<PanasonicCamera>(service->createCamera());
        // The storage is given a weak pointer, so it is the `camera` member of this struct that
        // keeps the camera alive for the test.
        storage = PanasonicFileStorage::create(std::weak_ptr<TWLCamera>(camera));
        // The root has its one child without a load, so DCIM can be taken here before a Browse is
        // sent.
        dcim = std::dynamic_pointer_cast<PanasonicFileSystemFolderItem>(storage->rootDirectory()->children()->first());
        // The observer captures `this`, so a Card must stay where it was built and not be copied
        // or moved.
        storage->addFileSystemObserver([this](TWLFileStorage&, const auto&, TWLFileSystemModificationOperation operation,
                                              const Children& items) {
            Change change{operation, {}};
            for (const auto& item : items) change.handles.append(item->handle().toString());
            changes.push_back(change);
        });
    }
    bool ready() const { return dcim != nullptr; }

    QString file(const QString& name) const { return directory->fileBase() + QLatin1Char('/') + name; }

    // A load or refresh: its listing shows one second after the last page came.
    std::optional<platform::Error> load(bool refresh = false) {
        // Taken before the start, so that a higher count later means this load has set its timer.
        // Timers left from earlier steps do not count.
        const size_t before = manualClock().pendingCount();
        bool done = false;
        std::optional<platform::Error> error;
        // A refresh has no completion, so its end is read from childrenLoading(). The returned
        // error stays empty for it, and a test learns of trouble from the checks in here and from
        // the folder's children.
        if (refresh) storage->refreshFolders();
        else
            dcim->loadChildren([&](const auto& e) {
                error = e;
                done = true;
            });
        const auto finished = [&] { return refresh ? !dcim->childrenLoading() : done; };
        EXPECT_TRUE(testsupport::spinUntil([&] { return finished() || manualClock().pendingCount() > before; }, 15000));
        // A load that ended without setting a timer has nothing to advance; its error is handed
        // back at once.
        if (finished()) return error;
        // The second is split into 0.999 and 0.001. After the first part the main queue is
        // drained, so a listing shown too early would have arrived before the check; the last
        // millisecond must then bring it.
        manualClock().advance(platform::seconds(0.999));
        EXPECT_TRUE(testsupport::drainMainQueue());
        EXPECT_FALSE(finished()) << "listed before a second passed";
        manualClock().advance(platform::seconds(0.001));
        EXPECT_TRUE(testsupport::spinUntil(finished, 5000));
        return error;
    }

    // Handles in the folder's own order, which the tests compare. A folder without children gives
    // an empty list, the same as one that is not loaded.
    QStringList handles() const {
        QStringList result;
        for (const auto& child : dcim->children().value_or(Children())) result.append(child->handle().toString());
        return result;
    }
    // Finds a file by its handle, such as "7-raw" or "7-raw-jpeg", and returns null if the folder
    // has none. The result also keeps the file alive after a refresh or the loss of the storage.
    std::shared_ptr<PanasonicFileSystemItem> child(const QString& handle) const {
        for (const auto& child : dcim->children().value_or(Children()))
            if (child->handle().toString() == handle) return std::dynamic_pointer_cast<PanasonicFileSystemItem>(child);
        return nullptr;
    }
};

// Listing entries with ids from 0 to count - 1, one full-size JPEG each: entry 2 is titled P2,
// points to DO2.JPG and shows up under the handle "2-jpeg". Just the listing is made; a test that
// reads a file adds its bytes with addFile.
std::vector<QByteArray> pictures(const Card& card, int count) {
    std::vector<QByteArray> items;
    for (int i = 0; i < count; ++i)
        items.push_back(panasonicsim::didlItem(QString::number(i), QStringLiteral("P%1").arg(i), card.directory->fileBase(),
                                               {{QStringLiteral("CAM_ORG"), QStringLiteral("DO%1.JPG").arg(i)}}));
    return items;
}

// One object with three files. Id 7 gives the handles "7-raw", "7-raw-jpeg" and "7-jpeg", and
// since they share the object, removing one removes the three. With `writable` false the files
// refuse removal as write-protected.
QByteArray rawPair(const Card& card, const QString& id = QStringLiteral("1234"), bool writable = true) {
    return panasonicsim::didlItem(id, QStringLiteral("P") + id, card.directory->fileBase(),
                                  {{QStringLiteral("CAM_RAW"), QStringLiteral("DO%1.RW2").arg(id)},
                                   {QStringLiteral("CAM_RAW_JPG"), QStringLiteral("DR%1.JPG").arg(id)},
                                   {QStringLiteral("CAM_ORG"), QStringLiteral("DO%1.JPG").arg(id)}},
                                  writable);
}

// A file's bytes: a pattern that no shift of it repeats.
QByteArray patterned(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone repeats after 256 bytes. The i / 251 term breaks that: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 after the cut to a char. A chunk that is lost, doubled or
    // swapped therefore shows in a comparison.
    for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// Turns a call with a completion into one that returns its error. It also works when the
// completion runs inside `call`, because `done` is then set before the spin. The callback writes
// to locals, which is why the function waits here. After a time-out the returned error is empty,
// but the failed expectation is recorded.
std::optional<platform::Error> waitFor(const std::function<void(TWLErrorCompletion)>& call) {
    bool done = false;
    std::optional<platform::Error> error;
    call([&](const auto& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    return error;
}

// The card of one picture whose original is `original`, its size in the
// camera's header; listed, with the picture's metadata loaded.
std::shared_ptr<PanasonicFileSystemItem> onePicture(Card& card, const QByteArray& original) {
    card.directory->setItems(pictures(card, 1));
    // The header must give the true length, because the item takes its size from X-FILE_SIZE and a
    // stream's total count is compared with the length of these bytes.
    card.directory->addFile("/DO0.JPG", {original, {{"X-FILE_SIZE", std::to_string(original.size())}}});
    EXPECT_FALSE(card.load());
    // May be null if the listing went wrong. ASSERT macros cannot be used in a function that
    // returns a value, so the null goes back and the callers assert it.
    const auto item = card.child(QStringLiteral("0-jpeg"));
    if (item) {
        EXPECT_FALSE(waitFor([&](auto done) { item->loadMetadata(done); }));
    }
    return item;
}

}  // namespace

TEST(PanasonicStorage, ANewStorageIsTheCardSDWithOneFolderDCIMAndItsObserversByToken) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    const auto& storage = card.storage;
    EXPECT_EQ(storage->displayName(), "SD");
    EXPECT_EQ(storage->capacity(), 0u);
    EXPECT_EQ(storage->availableSpace(), 0u);
    EXPECT_TRUE(storage->allowsWrite());
    EXPECT_EQ(storage->slot(), TWLStorageSlot::Unknown);
    EXPECT_FALSE(storage->hasInaccessibleImages());
    const auto root = storage->rootDirectory();
    EXPECT_EQ(root->name(), "SD");
    EXPECT_EQ(root->storage(), storage);
    // The root is loaded from the start, while DCIM waits for its first loadChildren. Loading the
    // root again is allowed and completes without an error.
    EXPECT_TRUE(root->childrenLoaded());
    EXPECT_EQ(root->children()->size(), 1);
    EXPECT_EQ(card.dcim->name(), "DCIM");
    EXPECT_FALSE(card.dcim->childrenLoaded());
    EXPECT_EQ(card.dcim->storage(), storage);
    EXPECT_FALSE(waitFor([&](auto done) { root->loadChildren(done); }));
    EXPECT_EQ(PanasonicFileSystemFolderItem::create(nullptr, QString())->description(), "Folder [unknown name]");

    storage->setLabel(QStringLiteral("Card"));
    // The label is shown when there is one. With the label and the description both emptied the
    // name is empty too, so no built-in "SD" is put back.
    EXPECT_EQ(storage->displayName(), "Card");
    storage->setLabel({});
    storage->setStorageDescription({});
    EXPECT_TRUE(storage->displayName().isEmpty());

    int first = 0, second = 0;
    const QString a = storage->addFileSystemObserver([&](auto&, const auto&, auto, const auto&) { ++first; });
    const QString b = storage->addFileSystemObserver([&](auto&, const auto&, auto, const auto&) { ++second; });
    EXPECT_NE(a, b);
    storage->removeFileSystemObserverWithToken(a);
    // An unknown token is ignored: the second observer is still there for the notification that
    // follows.
    storage->removeFileSystemObserverWithToken(QStringLiteral("not-a-token"));
    // A notification with no items still reaches the observers. The second count goes to 1, and
    // the first stays at 0 because its token was removed.
    storage->notifyObserversOfRemovedItems({}, card.dcim);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(PanasonicStorage, TwoHundredFiftyMatchesInPagesOfAHundredAreAskedAt0_100_200AndListedLastFirstAfterASecond) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    card.directory->setItems(pictures(card, 250));
    card.directory->setPageSize(100);
    EXPECT_FALSE(card.load());
    // The third page brings the last 50 of 250, which reaches the total, so there is no fourth
    // question at 300.
    EXPECT_EQ(card.directory->browseStartingIndexes(), (std::vector<int>{0, 100, 200}));
    const QStringList handles = card.handles();
    ASSERT_EQ(handles.size(), 250);
    // The folder turns the camera's order round. The camera lists 0 to 249, and the folder begins
    // with 249.
    EXPECT_EQ(handles.first(), "249-jpeg");
    EXPECT_EQ(handles.last(), "0-jpeg");
    EXPECT_TRUE(card.dcim->childrenLoaded());
    EXPECT_FALSE(card.dcim->childrenLoading());
    EXPECT_TRUE(card.changes.empty()) << "a first load tells nobody";

    // The request: the control URL, SOAP action and the body with the maker's namespace.
    const auto action = card.directory->actions().at(1);
    // The action at position 1 is the second page, so its start index is 100. A body that wrote 0
    // for every page would not pass here.
    EXPECT_EQ(QByteArray::fromStdString(action.body), PanasonicFileSystemFolderItem::browseBody(100));
    EXPECT_EQ(action.soapAction, "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    const QString body = QString::fromStdString(action.body);
    EXPECT_TRUE(body.contains(QStringLiteral("xmlns:pana=\"urn:schemas-panasonic-com:pana\"")));
    EXPECT_TRUE(body.contains(QStringLiteral("\n   <pana:X_FromCP>LumixLink2.0</pana:X_FromCP>\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("\n   <StartingIndex>100</StartingIndex>\n")));
    // Together with the exact lines above, the number of line breaks fixes the layout of the body:
    // an added or missing line changes it.
    EXPECT_EQ(body.count(QLatin1Char('\n')), 13);
    // Two flags, since the headers come in an order the test does not rely on, and both must be
    // found.
    bool agent = false, type = false;
    for (const auto& [name, value] : action.headers) {
        agent = agent || (name == "User-Agent" && value == "Panasonic iOS DM-CP");
        type = type || (name == "Content-Type" && value == "text/xml; charset=\"utf-8\"");
    }
    EXPECT_TRUE(agent && type);
}

TEST(PanasonicStorage, TheRecordedTZ91ListingGivesItsFortyNineJpegsOnTheFileServersPort) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    card.directory->setItemsFromFixture(panasonicsim::fixture("tz91-browse-didl.xml"));
    EXPECT_FALSE(card.load());
    const QStringList handles = card.handles();
    // Fifty pictures; the one movie has no full-size JPEG.
    ASSERT_EQ(handles.size(), 49);
    EXPECT_EQ(handles.first(), "1030148-jpeg");
    EXPECT_EQ(handles.last(), "1030094-jpeg");
    const auto item = card.child(QStringLiteral("1030094-jpeg"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), "103-0094.JPG");
    // The file URLs are built on the file server's base, which has a port of its own. The DO file
    // is the full-size picture and the DL file its preview.
    EXPECT_EQ(item->originalUrl(), QUrl(card.file(QStringLiteral("DO1030094.JPG"))));
    EXPECT_EQ(item->previewUrl(), QUrl(card.file(QStringLiteral("DL1030094.JPG"))));
    EXPECT_FALSE(item->isProtected());
    EXPECT_EQ(item->storage(), card.storage);
}

TEST(PanasonicStorage, ARefreshKeepsUnchangedFilesAndReportsAddedBeforeRemoved) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    auto items = pictures(card, 3);
    card.directory->setItems(items);
    EXPECT_FALSE(card.load());
    // Held across the refreshes so that later checks can compare the pointer. A file that did not
    // change must remain the same object, with whatever a caller already holds or has loaded on
    // it.
    const auto kept = card.child(QStringLiteral("1-jpeg"));
    ASSERT_TRUE(kept);

    EXPECT_FALSE(card.load(true));
    // The camera listed the same three files, so the refresh has no difference to report, neither
    // an empty addition nor an empty removal.
    EXPECT_TRUE(card.changes.empty());
    EXPECT_EQ(card.child(QStringLiteral("1-jpeg")), kept);

    // Exactly one object goes and one comes: picture 0 disappears and the RAW pair 7 is added at
    // the end. Pictures 1 and 2 must appear in neither change.
    items.erase(items.begin());
    items.push_back(rawPair(card, QStringLiteral("7")));
    card.directory->setItems(items);
    EXPECT_FALSE(card.load(true));
    ASSERT_EQ(card.changes.size(), 2u);
    EXPECT_EQ(card.changes[0].operation, TWLFileSystemModificationOperation::Added);
    // Additions are reported in the camera's order, RAW first. The folder's list further down is
    // turned round, so there the same three begin with "7-jpeg".
    EXPECT_EQ(card.changes[0].handles, QStringList({"7-raw", "7-raw-jpeg", "7-jpeg"}));
    EXPECT_EQ(card.changes[1].operation, TWLFileSystemModificationOperation::Removed);
    EXPECT_EQ(card.changes[1].handles, QStringList({"0-jpeg"}));
    EXPECT_EQ(card.handles(), QStringList({"7-jpeg", "7-raw-jpeg", "7-raw", "2-jpeg", "1-jpeg"}));
    EXPECT_EQ(card.child(QStringLiteral("1-jpeg")), kept);
    // The name is the title with the extension of the file behind it: P7 and DO7.RW2 give
    // "P7.RW2".
    EXPECT_EQ(card.child(QStringLiteral("7-raw"))->name(), "P7.RW2");
}

TEST(PanasonicStorage, AFailedPageGives1008AndLeavesTheChildrenAndAnEmptyPageEndsTheListing) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    card.directory->setItems(pictures(card, 3));
    EXPECT_FALSE(card.load());
    const QStringList before = card.handles();

    card.directory->setItems(pictures(card, 150));
    // The listing breaks off at index 100, after earlier entries have already come in. None of
    // those may show: the folder keeps its former three children until a listing is complete.
    card.directory->failBrowseAt(100, 500);
    EXPECT_EQ(code(card.load()), int64_t(TWLErrorCode::NotAvailable));
    EXPECT_EQ(card.handles(), before);
    // The failure must also end the loading state, or a waiter that watches childrenLoading()
    // would not see the end.
    EXPECT_FALSE(card.dcim->childrenLoading());

    // A camera that returns nothing while its total says more: one question, not an endless loop.
    PanasonicContentDirectory::Action last;
    // Status 200 lifts the failure set above, so that the empty page is the one thing that can end
    // this listing.
    card.directory->failBrowseAt(100, 200);
    card.directory->setPageSize(0);
    const size_t asked = card.directory->browseStartingIndexes().size();
    EXPECT_FALSE(card.load());
    EXPECT_EQ(card.directory->browseStartingIndexes().size(), asked + 1);
    // The empty page counts as a successful end and not as an error. The listing it closes is
    // empty and replaces the three old children.
    EXPECT_TRUE(card.handles().isEmpty());
}

TEST(PanasonicStorage, TheListingIsUnescapedOnceAndFilesOnAnotherHostAreDropped) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    const QString elsewhere = QStringLiteral("http://127.0.0.99:50001");
    // Three entries that differ in one point each: an escaped title, a file on a foreign host, and
    // a RAW profile whose file name ends in JPG. Just the first may become a child.
    card.directory->setItems({
        panasonicsim::didlItem(QStringLiteral("1"), QStringLiteral("Tom &amp; Jerry"), card.directory->fileBase(),
                               {{QStringLiteral("CAM_ORG"), QStringLiteral("DO1.JPG")}}),
        panasonicsim::didlItem(QStringLiteral("2"), QStringLiteral("P2"), elsewhere, {{QStringLiteral("CAM_ORG"), QStringLiteral("DO2.JPG")}}),
        panasonicsim::didlItem(QStringLiteral("3"), QStringLiteral("P3"), card.directory->fileBase(),
                               {{QStringLiteral("CAM_RAW"), QStringLiteral("DO3.JPG")}}),
    });
    EXPECT_FALSE(card.load());
    EXPECT_EQ(card.handles(), QStringList({"1-jpeg"}));
    // The DIDL text travels escaped inside the SOAP answer. One unescape restores it, and its XML
    // parser then turns &amp; into &. A second unescape would leave a bare & in the XML, which is
    // not well formed.
    EXPECT_EQ(card.child(QStringLiteral("1-jpeg"))->name(), "Tom & Jerry.JPG");
    EXPECT_TRUE(testsupport::drainMainQueue());
    EXPECT_TRUE(card.storage->hasInaccessibleImages()) << "a RAW listed as a JPG cannot be reached";
}

TEST(PanasonicStorage, RemovalSendsDestroyObjectAndDropsThePairedFilesBeforeItsCompletion) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    // Seven files in the folder: three of the writable pair 1234, three of the protected pair 99,
    // and one plain JPEG.
    card.directory->setItems({rawPair(card), rawPair(card, QStringLiteral("99"), false), pictures(card, 1).front()});
    EXPECT_FALSE(card.load());
    const auto raw = card.child(QStringLiteral("1234-raw"));
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->removalRemovesPairedItems());

    // Before any request: protection, then the command category.
    EXPECT_EQ(code(waitFor([&](auto done) { card.child(QStringLiteral("99-jpeg"))->removeFromDevice(done); })),
              int64_t(TWLErrorCode::WriteProtected));
    // This file is writable, so it passes the protection check and is stopped by the category,
    // because the camera has not been switched to FilesystemAccess yet.
    EXPECT_EQ(code(waitFor([&](auto done) { raw->removeFromDevice(done); })), int64_t(TWLErrorCode::IncorrectCommandCategory));
    EXPECT_EQ(code(waitFor([&](auto done) { raw->updateRatingTo(3, done); })), int64_t(TWLErrorCode::NotAvailable));
    // The one action is the Browse of the load. The refusals above, the rating included, were
    // therefore decided without asking the camera.
    EXPECT_EQ(card.directory->actions().size(), 1u);

    EXPECT_FALSE(waitFor([&](auto done) { card.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, done); }));
    card.directory->failDestroy(500);
    const auto failed = waitFor([&](auto done) { raw->removeFromDevice(done); });
    EXPECT_EQ(code(failed), int64_t(TWLErrorCode::GenericProtocolFailure));
    // The HTTP status travels in the error's user info under the key PTPResponseCode, although no
    // PTP is involved here. The folder still has its seven files, as a failed removal drops
    // nothing.
    EXPECT_EQ(failed ? failed->userInfo.value(QStringLiteral("PTPResponseCode")).toInt() : 0, 500);
    EXPECT_EQ(card.handles().size(), 7);

    card.directory->failDestroy(200);
    size_t changesAtCompletion = 0;
    EXPECT_FALSE(waitFor([&](auto done) {
        // The number of changes is read inside the completion, since a look after waitFor could
        // not tell which came first. `done` is captured by copy because it is a parameter of the
        // outer lambda, which may return before the answer comes.
        raw->removeFromDevice([&, done](const auto& error) {
            changesAtCompletion = card.changes.size();
            done(error);
        });
    }));
    EXPECT_EQ(card.handles(), QStringList({"0-jpeg", "99-jpeg", "99-raw-jpeg", "99-raw"}));
    ASSERT_EQ(changesAtCompletion, 1u);
    EXPECT_EQ(card.changes[0].operation, TWLFileSystemModificationOperation::Removed);
    // One change covers the three files, in the folder's turned order. The body below names the
    // bare object id 1234, without the "-raw" of the handle that was asked to go.
    EXPECT_EQ(card.changes[0].handles, QStringList({"1234-jpeg", "1234-raw-jpeg", "1234-raw"}));
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
                                " <s:Body>\n"
                                "  <u:DestroyObject xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
                                "   <ObjectID>1234</ObjectID>\n"
                                "  </u:DestroyObject>\n"
                                " </s:Body>\n"
                                "</s:Envelope>";
    const auto action = card.directory->actions().back();
    EXPECT_EQ(action.name, "DestroyObject");
    EXPECT_EQ(QByteArray::fromStdString(action.body), expected);
    EXPECT_EQ(action.soapAction, "\"urn:schemas-upnp-org:service:ContentDirectory:1#DestroyObject\"");
    // An id cannot end its element.
    EXPECT_TRUE(PanasonicFileSystemItem::destroyObjectBody(QStringLiteral("1</ObjectID><x>"))
                    .contains("<ObjectID>1&lt;/ObjectID&gt;&lt;x&gt;</ObjectID>"));
}

TEST(PanasonicStorage, MetadataRetriesItsHeadAfterATenthTwoAndThreeAndSharesOneRequest) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    card.directory->setItems(pictures(card, 1));
    // The body has 10 bytes while the header says 123456, so the size checked at the end can come
    // from nowhere but the header.
    card.directory->addFile("/DO0.JPG", {QByteArray(10, 'x'), {{"X-FILE_SIZE", "123456"}, {"X-REC_DATE_TIME", "2023-05-04T10:11:12"}}});
    card.directory->failFile("/DO0.JPG", 3, 503);
    EXPECT_FALSE(card.load());
    const auto item = card.child(QStringLiteral("0-jpeg"));
    ASSERT_TRUE(item);

    std::vector<std::optional<platform::Error>> answers;
    item->loadMetadata([&](const auto& error) { answers.push_back(error); });
    // Asked while the first call is still waiting. Both completions must be called, yet the second
    // caller joins the running request and sends none of its own.
    item->loadMetadata([&](const auto& error) { answers.push_back(error); });
    const auto heads = [&] { return card.directory->fileRequests().size(); };
    // After failure n the retry waits n tenths of a second. For n = 2 the clock moves 0.199 s,
    // where the timer must still be pending, and then 0.001 s, which makes it due.
    for (int failure = 1; failure <= 3; ++failure) {
        const size_t before = manualClock().pendingCount();
        // Both conditions are needed: the request has reached the server, and its failure has come
        // back and set the timer. Moving the clock between the two would be lost on a timer that
        // is set later.
        ASSERT_TRUE(testsupport::spinUntil([&] { return heads() == size_t(failure) && manualClock().pendingCount() > before; }, 10000));
        manualClock().advance(platform::seconds(failure * 0.1 - 0.001));
        EXPECT_EQ(manualClock().pendingCount(), before + 1) << "retry " << failure << " came early";
        manualClock().advance(platform::seconds(0.001));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return answers.size() == 2; }, 10000));
    std::string sent;
    for (const auto& request : card.directory->fileRequests()) sent += request + "\n";
    // Three answers of 503 and one success make four requests for both callers together. Without
    // sharing there would be more.
    EXPECT_EQ(heads(), 4u) << sent;
    EXPECT_EQ(card.directory->fileRequests().front(), "HEAD /DO0.JPG");
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_TRUE(item->metadataLoaded());
    EXPECT_EQ(item->size(), 123456u);
    // The header's date has no zone and is read as local time, so the expected value uses the
    // system's zone and holds on a machine in another one.
    EXPECT_EQ(item->dateCreated(), QDateTime(QDate(2023, 5, 4), QTime(10, 11, 12), QTimeZone::systemTimeZone()));
}

TEST(PanasonicStorage, FilesStreamWholeAndImagesComeFromTheirOwnAddresses) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    // These bytes are not a JPEG, and they carry no rotation header, so the thumbnail must come
    // through untouched.
    card.directory->addFile("/DT0.JPG", {QByteArray("thumbnail"), {}});
    // 600 KiB is 614,400 bytes, well past the streamer's first piece of 204,800, so the chunks
    // have to be joined in order to equal the file.
    const QByteArray original = patterned(600 * 1024);
    const auto item = onePicture(card, original);
    ASSERT_TRUE(item);

    QByteArray received;
    bool done = false;
    std::optional<platform::Error> error;
    QVariant context;
    // What the preflight returns becomes the context that the later callbacks receive; the end
    // handler checks that it is still "ctx".
    const auto progress = item->streamItemWithPreflightBlock(
        [](TWLFileSystemItem&) { return QVariant(QStringLiteral("ctx")); },
        [&](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
            received += chunk;
            return TWLFileStreamInstruction::Continue;
        },
        [&](TWLFileSystemItem&, const auto& e, const QVariant& c) {
            error = e;
            context = c;
            done = true;
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    EXPECT_FALSE(error);
    EXPECT_EQ(context.toString(), "ctx");
    EXPECT_EQ(received, original);
    EXPECT_EQ(progress->totalUnitCount(), original.size());
    // The progress may be brought up to date after the end handler has run, so its final count is
    // waited for and not read at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return progress->completedUnitCount() == original.size(); }, 5000));

    QByteArray thumbnail;
    // `done` is shared by the fetches of this test and must be cleared before the next one, or the
    // spin would end on the earlier result.
    done = false;
    item->fetchThumbnailWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                           [&](TWLFileSystemItem&, const auto& e, const QByteArray& data) {
                                               error = e;
                                               thumbnail = data;
                                               done = true;
                                           });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    EXPECT_FALSE(error);
    EXPECT_EQ(thumbnail, "thumbnail");

    // A declined preflight: 1004, no retry.
    done = false;
    const size_t requests = card.directory->fileRequests().size();
    item->fetchPreviewWithPreflightBlock([](TWLFileSystemItem&) { return false; },
                                         [&](TWLFileSystemItem&, const auto& e, const QByteArray&) {
                                             error = e;
                                             done = true;
                                         });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
    EXPECT_EQ(code(error), int64_t(TWLErrorCode::CancelledByUser));
    // The limit leaves room for one request that was already sent when the preflight said no. A
    // second one would be a retry of something the user declined.
    EXPECT_LE(card.directory->fileRequests().size(), requests + 1);

    // Video metadata: 1017 after a yes, 1004 after a no; folders the same.
    for (const auto& [wanted, expected] : {std::pair{true, TWLErrorCode::NoMetadata}, std::pair{false, TWLErrorCode::CancelledByUser}}) {
        // A file and a folder are asked through the same base class and must give the same
        // answers, both after a yes and after a no.
        for (TWLFileSystemItem* target : {static_cast<TWLFileSystemItem*>(item.get()), static_cast<TWLFileSystemItem*>(card.dcim.get())}) {
            done = false;
            // The init-capture copies the value because `wanted` is a structured binding, which
            // C++17 does not let a lambda capture directly.
            target->fetchVideoMetadataWithPreflightBlock([wanted = wanted](TWLFileSystemItem&) { return wanted; },
                                                         [&](TWLFileSystemItem&, const auto& e, const auto&) {
                                                             error = e;
                                                             done = true;
                                                         });
            ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 5000));
            EXPECT_EQ(code(error), int64_t(expected));
        }
    }
}

TEST(PanasonicStorage, AnImageFetchRetriesAtOnceThenAfterATenthAndTwoAndDeliversTheFourthError) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    card.directory->setItems(pictures(card, 1));
    // Four failures, one for the first try and one for each of the three retries, so no attempt
    // can succeed and the last error is the one delivered.
    card.directory->failFile("/DL0.JPG", 4, 500);
    EXPECT_FALSE(card.load());
    const auto item = card.child(QStringLiteral("0-jpeg"));
    ASSERT_TRUE(item);
    bool done = false;
    std::optional<platform::Error> error;
    int preflights = 0;
    // Counts the calls and answers yes, as the value is above zero from the first increment on.
    item->fetchPreviewWithPreflightBlock([&](TWLFileSystemItem&) { return ++preflights > 0; },
                                         [&](TWLFileSystemItem&, const auto& e, const QByteArray&) {
                                             error = e;
                                             done = true;
                                         });
    const auto gets = [&] { return card.directory->fileRequests().size(); };
    // The delays after failures 1, 2 and 3 are 0, 0.1 and 0.2 seconds, one step shorter than for
    // the metadata request.
    for (int failure = 1; failure <= 3; ++failure) {
        const size_t before = manualClock().pendingCount();
        ASSERT_TRUE(testsupport::spinUntil([&] { return gets() == size_t(failure) && manualClock().pendingCount() > before; }, 10000));
        // The first retry has no delay that could be tested for coming early. It still goes
        // through the clock, so the one millisecond below is what releases it.
        if (failure > 1) {
            manualClock().advance(platform::seconds((failure - 1) * 0.1 - 0.001));
            EXPECT_EQ(manualClock().pendingCount(), before + 1) << "retry " << failure << " came early";
        }
        manualClock().advance(platform::seconds(0.001));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 10000));
    EXPECT_EQ(gets(), 4u);
    // The preflight is asked again before each attempt, so a user can still say no between
    // retries.
    EXPECT_EQ(preflights, 4);
    EXPECT_EQ(code(error), int64_t(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(error ? error->userInfo.value(QStringLiteral("PTPResponseCode")).toInt() : 0, 500);
}

TEST(PanasonicStorage, AnItemWithoutItsFolderAnswers1011OnTheCallingThread) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    card.directory->setItems(pictures(card, 1));
    EXPECT_FALSE(card.load());
    const auto item = card.child(QStringLiteral("0-jpeg"));
    ASSERT_TRUE(item);
    // With both references gone, the item held by the test is left without its folder and its
    // storage. It has to answer with an error instead of reaching for them.
    card.dcim.reset();
    card.storage.reset();  // the folders go with the storage

    int preflights = 0;
    std::optional<platform::Error> error;
    item->fetchThumbnailWithPreflightBlock([&](TWLFileSystemItem&) { return ++preflights > 0; },
                                           [&](TWLFileSystemItem&, const auto& e, const QByteArray&) { error = e; });
    // There is no spin between the call and this check: the preflight and the error handler have
    // run before the fetch returns.
    EXPECT_EQ(preflights, 1);
    EXPECT_EQ(code(error), int64_t(TWLErrorCode::GenericProtocolFailure));
    QVariant context;
    item->streamItemWithPreflightBlock([](TWLFileSystemItem&) { return QVariant(7); },
                                       [](TWLFileSystemItem&, const QByteArray&, const QVariant&) { return TWLFileStreamInstruction::Continue; },
                                       [&](TWLFileSystemItem&, const auto& e, const QVariant& c) {
                                           error = e;
                                           context = c;
                                       });
    EXPECT_EQ(code(error), int64_t(TWLErrorCode::GenericProtocolFailure));
    // The context from the preflight is handed back even though no streaming took place, so a
    // caller can finish with it in the end handler as usual.
    EXPECT_EQ(context.toInt(), 7);
    // Cleared because loadMetadata is expected to give the same code, and the value left by the
    // stream would otherwise pass the check for it.
    error.reset();
    item->loadMetadata([&](const auto& e) { error = e; });
    EXPECT_EQ(code(error), int64_t(TWLErrorCode::GenericProtocolFailure));
    EXPECT_FALSE(item->storage());
}

namespace {

namespace K = TarnwellCore::ImagePropertyKeys;

// A picture whose top-left quarter is red, the rest grey.
QImage cornerMarked(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    // The painter is a temporary and ends with this statement, so the painting is finished before
    // the image is returned.
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::red);
    return image;
}

// Wide limits, because JPEG does not keep exact colours. Pure red is (255, 0, 0) and passes, while
// the grey (128, 128, 128) fails both parts.
bool reddish(QRgb pixel) { return qRed(pixel) > 180 && qGreen(pixel) < 90; }

struct Metadata {
    bool done = false;
    std::optional<platform::Error> error;
    QVariantMap values;
};

}  // namespace

TEST(PanasonicStorage, EXIFIsReadFromTheFilesHeadByItsType) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    testsupport::ExifFields fields;
    fields.make = "Panasonic";
    fields.model = "DC-TZ91";
    fields.orientation = 8;
    fields.iso = 400;
    // Past the streamer's first piece of 204,800 bytes: the read stops there.
    const QByteArray bigJpeg = testsupport::jpegWithExif(cornerMarked(QSize(160, 120)), fields) + QByteArray(600 * 1024, '\0');
    QByteArray rw2WithoutExif = testsupport::rw2WithExif(fields);
    // The replacement has the same length, so no offset inside the file moves. The EXIF marker is
    // gone and the rest stays readable.
    rw2WithoutExif.replace("Exif", "Exix");
    struct Case {
        const char* name;
        const char* profile;
        const char* file;
        QByteArray bytes;  // none: the camera answers 404
        TWLErrorCode error;  // Ok: the metadata comes
    };
    const std::vector<Case> cases{
        {"a large JPEG", "CAM_ORG", "DO1.JPG", bigJpeg, TWLErrorCode(0)},
        {"an RW2", "CAM_RAW", "DO2.RW2", testsupport::rw2WithExif(fields) + QByteArray(300 * 1024, '\0'), TWLErrorCode(0)},
        {"an RW2 without EXIF", "CAM_RAW", "DO3.RW2", rw2WithoutExif, TWLErrorCode::NoMetadata},
        {"a JPEG the camera no longer has", "CAM_ORG", "DO4.JPG", {}, TWLErrorCode::NoMetadata},
        {"a movie", "CAM_ORG", "DO5.MOV", QByteArray(1000, 'm'), TWLErrorCode::UnsupportedFileFormat},
    };
    std::vector<QByteArray> items;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString id = QString::number(i + 1);
        items.push_back(panasonicsim::didlItem(id, QStringLiteral("P") + id, card.directory->fileBase(),
                                               {{QLatin1String(cases[i].profile), QLatin1String(cases[i].file)}}));
        // A case without bytes has a null array and gets no file, though it is still listed. The
        // item exists and the GET for it is answered with 404.
        if (!cases[i].bytes.isNull()) card.directory->addFile(std::string("/") + cases[i].file, {cases[i].bytes, {}});
    }
    card.directory->setItems(items);
    EXPECT_FALSE(card.load());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The profile decides the handle, not the file's extension: the movie is listed as CAM_ORG
        // and is therefore found under "5-jpeg".
        const QString suffix = QLatin1String(c.profile) == QLatin1String("CAM_RAW") ? QStringLiteral("-raw") : QStringLiteral("-jpeg");
        const auto item = card.child(QString::number(i + 1) + suffix);
        ASSERT_TRUE(item) << c.name;
        const size_t requests = card.directory->fileRequests().size();
        Metadata m;
        int preflights = 0;
        item->fetchEXIFMetadataWithPreflightBlock([&](TWLFileSystemItem&) { return ++preflights > 0; },
                                                  [&](TWLFileSystemItem&, const auto& error, const QVariantMap& values) {
                                                      m = {true, error, values};
                                                  });
        ASSERT_TRUE(testsupport::spinUntil([&] { return m.done; }, 15000)) << c.name;
        EXPECT_EQ(preflights, 1) << c.name;
        // One GET per case, also for the missing file. Unlike the thumbnail and preview fetches,
        // which try again, an EXIF read reports its first failure.
        EXPECT_EQ(card.directory->fileRequests().size(), requests + 1) << c.name << ": no retry";
        EXPECT_EQ(card.directory->fileRequests().back(), std::string("GET /") + c.file) << c.name;
        EXPECT_EQ(code(m.error), int64_t(c.error)) << c.name;
        if (c.error != TWLErrorCode(0)) {
            EXPECT_TRUE(m.values.isEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(m.values.value(K::TIFFDictionary).toMap().value(K::TIFFMake).toString(), "Panasonic") << c.name;
        EXPECT_EQ(m.values.value(K::TIFFDictionary).toMap().value(K::TIFFModel).toString(), "DC-TZ91") << c.name;
        EXPECT_EQ(m.values.value(K::Orientation).toInt(), 8) << c.name;
        // EXIF allows several ISO values, so the entry is a list. value(0) gives an empty variant
        // for a missing one, which fails the comparison without an index error.
        EXPECT_EQ(m.values.value(K::ExifDictionary).toMap().value(K::ExifISOSpeedRatings).toList().value(0).toInt(), 400) << c.name;
        // The test sets no exposure time, so 1/250 is what the EXIF helpers write by themselves.
        // The comparison has a tolerance because the value is a fraction turned into a double.
        EXPECT_NEAR(m.values.value(K::ExifDictionary).toMap().value(K::ExifExposureTime).toDouble(), 1.0 / 250, 1e-9) << c.name;
    }
}

TEST(PanasonicStorage, ImagesTurnedBySixComeUprightAndOthersAsReceived) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    const QImage picture = cornerMarked(QSize(64, 48));
    QByteArray jpeg;
    {
        // The inner block ends the buffer before `jpeg` is used, so the bytes are complete when
        // they are copied into the file server.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 95);
    }
    struct Case {
        const char* rotation;  // the X-ROTATE_INFO header; none: no header
        bool turned;
    };
    const std::vector<Case> cases{{"6", true}, {"1", false}, {"sideways", false}, {nullptr, false}};
    // Case i uses picture i, so its files are DTi.JPG and DLi.JPG and its handle is "i-jpeg".
    card.directory->setItems(pictures(card, int(cases.size())));
    for (size_t i = 0; i < cases.size(); ++i) {
        std::map<std::string, std::string> headers;
        if (cases[i].rotation) headers["X-ROTATE_INFO"] = cases[i].rotation;
        // The thumbnail and the preview get the same bytes and headers, so both fetches are held
        // to the same result.
        card.directory->addFile("/DT" + std::to_string(i) + ".JPG", {jpeg, headers});
        card.directory->addFile("/DL" + std::to_string(i) + ".JPG", {jpeg, headers});
    }
    EXPECT_FALSE(card.load());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto item = card.child(QString::number(i) + QStringLiteral("-jpeg"));
        ASSERT_TRUE(item);
        for (const bool thumbnail : {true, false}) {
            const std::string which = std::string(c.rotation ? c.rotation : "no header") + (thumbnail ? ", thumbnail" : ", preview");
            bool done = false;
            std::optional<platform::Error> error;
            QByteArray data;
            const auto deliver = [&](TWLFileSystemItem&, const auto& e, const QByteArray& d) {
                error = e;
                data = d;
                done = true;
            };
            const auto yes = [](TWLFileSystemItem&) { return true; };
            if (thumbnail) item->fetchThumbnailWithPreflightBlock(yes, deliver);
            else
                item->fetchPreviewWithPreflightBlock(yes, deliver);
            ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 15000)) << which;
            EXPECT_FALSE(error) << which;
            if (!c.turned) {
                // Byte for byte equality shows that an image that is not turned is passed on
                // without being decoded and compressed again, which would change it.
                EXPECT_EQ(data, jpeg) << which;
                continue;
            }
            const QImage image = QImage::fromData(data, "JPEG");
            ASSERT_EQ(image.size(), QSize(48, 64)) << which;
            // Turned a quarter clockwise: the marked corner is now top right.
            EXPECT_TRUE(reddish(image.pixel(40, 8))) << which;
            // In the 64 by 48 picture red covers x 0 to 31 and y 0 to 23. A clockwise quarter turn
            // moves (x, y) to (47 - y, x), so red then covers x 24 to 47 and y 0 to 31. The point
            // (40, 8) lies inside it and (8, 8) does not.
            EXPECT_FALSE(reddish(image.pixel(8, 8))) << which;
        }
    }
}

TEST(PanasonicStorage, AStreamCancelledByItsFirstChunkEndsWithTheCancellationAndTheNextRuns) {
    testsupport::TestEnvironment env;
    Card card;
    ASSERT_TRUE(card.ready());
    const QByteArray original = patterned(900 * 1024);
    const auto item = onePicture(card, original);
    ASSERT_TRUE(item);
    // Read in pieces, a first chunk is a part of the file even when the whole
    // file is in at once.
    card.storage->httpStreamer().setReceivePieceSize(65536);

    // What one stream delivered. The handlers write into it by reference, so a Run has to live
    // until its `done` is set.
    struct Run {
        int chunks = 0;
        qsizetype bytes = 0;
        bool done = false;
        std::optional<platform::Error> error;
        QVariant context;
    };
    // Starts a stream that gives the same answer to each chunk it receives. Both runs use one
    // item, so they meet in the same storage's streamer.
    const auto stream = [&](Run& run, TWLFileStreamInstruction answer) {
        return item->streamItemWithPreflightBlock(
            [](TWLFileSystemItem&) { return QVariant(QStringLiteral("ctx")); },
            [&run, answer](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
                ++run.chunks;
                run.bytes += chunk.size();
                return answer;
            },
            [&run](TWLFileSystemItem&, const auto& e, const QVariant& c) {
                run.error = e;
                run.context = c;
                run.done = true;
            });
    };
    Run cancelled, whole;
    const auto cancelledProgress = stream(cancelled, TWLFileStreamInstruction::Cancel);
    // Asked at once, it waits for the cancelled one in the storage's streamer.
    const auto wholeProgress = stream(whole, TWLFileStreamInstruction::Continue);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cancelled.done && whole.done; }, 15000));
    // Just one chunk may arrive: after the Cancel, data that is already in must not be handed out
    // any more. The byte count below the file's size shows that this chunk was a part of it.
    EXPECT_EQ(cancelled.chunks, 1);
    EXPECT_LT(cancelled.bytes, original.size());
    EXPECT_EQ(code(cancelled.error), int64_t(TWLErrorCode::CancelledByUser));
    EXPECT_EQ(cancelled.context.toString(), "ctx");
    EXPECT_FALSE(whole.error);
    // The complete count shows that the cancelled stream neither blocked the one waiting behind it
    // nor took any of its bytes.
    EXPECT_EQ(whole.bytes, original.size());
    ASSERT_TRUE(testsupport::spinUntil([&] { return wholeProgress->completedUnitCount() == original.size(); }, 5000));
    // Lets updates still queued on the main queue run first, so that a late one for the cancelled
    // stream would show in the zero check below.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(cancelledProgress->completedUnitCount(), 0);
    // The total is known from the item's loaded size, so it is set even for a stream that counted
    // nothing as completed.
    EXPECT_EQ(cancelledProgress->totalUnitCount(), original.size());
}
