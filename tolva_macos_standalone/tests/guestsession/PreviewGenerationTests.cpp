// Server-side previews: the request input, the workflow against the backend
// service (owned documents updated directly, shared ones through
// "/publicUrl" under the owner rules), the service's own checks, and the
// chooser's rows and the template grid's cells showing what it generated.

#include "VivrelTestSupport.h"
#include "backend/AccountSessionManager.h"
#include "model/ColorLayer.h"
#include "platform/cloud/StorageReference.h"
#include "model/Paginator.h"
#include "operator/ChooserTableViewCell.h"
#include "operator/ChooserViewController.h"
#include "assets/DownloadManager.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "widgets/CollectionView.h"
#include "widgets/ImageCells.h"
#include "platform/ui/ViewController.h"
#include "shell/CompositionRoot.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/FabricGenerateImageInputGenerator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vivreltest {
namespace {

// Renders template previews through the backend and checks where the result lands: on the
// document, at its address, and in the chooser and the grid. The fixture signs in an operator of
// reseller r1 and stores the same membership, since the client reads the account and the service
// reads the document. A test stores a template, sets off a generation, either directly or by
// showing a row or cell, and waits in awaitIdle until the id has left the in-progress set before
// it reads the outcome. The account, the template and event caches and that set are shared by the
// whole process, so the order of these steps matters.
class PreviewTest : public VivrelTest {
protected:
    // The signed-in account and the stored user document must name the same uid and the same
    // reseller. If they differed, the client could ask for a public address that the service then
    // refuses, and the owner rule tests would fail for the wrong reason.
    void SetUp() override {
        VivrelTest::SetUp();
        setAccount({"#112233", "#aabbcc"}, "r1");
        // The service reads the caller's reseller from the account document.
        write({"users-v1", uid}, {{"uid", uid}, {"resellerUid", "r1"}});
    }
    // The account lives in a shared manager, so it is cleared here; otherwise the next test would
    // start with this operator signed in.
    void TearDown() override {
        AccountSessionManager::shared().setUserAccount(std::nullopt);
        VivrelTest::TearDown();
    }
    // Replaces the whole account, so a test that changes only the colours has to pass the reseller
    // again. The order of the colours counts: the second one becomes the fill colour of the
    // request.
    void setAccount(QStringList colors, std::optional<QString> reseller) {
        UserAccount account;
        account.uid = uid;
        account.email = "guest-op@example.com";
        account.colors = colors;
        account.resellerUid = reseller;
        account.storagePath = "users/" + uid;
        AccountSessionManager::shared().setUserAccount(account);
    }
    // The write runs on the store's own queue and is waited for, so the document can be read as
    // soon as this returns. A true result from syncResult is an error. A failed assertion here
    // leaves only this helper; the test itself goes on.
    void write(const QStringList& path, const QVariantMap& data) {
        const auto store = AppContext::current().database()->store();
        platform::cloud::DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
    }
    // Only the name and the owners are stored, while the returned template also carries the 60 x
    // 40 size. The generator works from the object it is given, so the size of the rendered
    // picture comes from there.
    Template storedTemplate(const QString& id, QStringList owners) {
        Template t;
        t.id = id;
        t.name = "T " + id;
        t.owners = owners;
        t.sizePixels = QSizeF(60, 40);
        write({"templates-v1", id}, {{"name", t.name}, {"owners", QVariantList(owners.begin(), owners.end())}});
        return t;
    }
    // The generation has ended (its id left the set).
    static bool awaitIdle(const QString& id) {
        // Returns at once for an id that was never entered, so it has meaning only after the
        // generation was asked for.
        return testsupport::spinUntil([&] { return !FabricGenerateImageInputGenerator::inProgress().contains(id); }, 20000);
    }
    std::optional<QVariantMap> templateDoc(const QString& id) { return document({"templates-v1", id}); }
    // "mine": the operator's whole template (60 x 40), with no preview.
    void writeOwnedTemplateWithoutPreview() {
        // The chooser's paginator filters on "owners" and orders by "nameInsensitive", so the
        // listed row depends on both fields. No image field is written, which is what makes a row
        // or cell ask for a preview.
        write({"templates-v1", "mine"}, {{"name", "Mine"},
                                         {"nameInsensitive", "mine"},
                                         {"owners", QVariantList{uid}},
                                         {"sizePixels", QVariantList{60, 40}},
                                         {"schemaVersion", 1},
                                         {"layers", QVariantList{QVariantMap{{"type", "media"}, {"resizingBehavior", "none"}, {"order", 0}}}},
                                         {"scenes", QVariantList{}}});
    }
};

// Stays on the client: make, encode and decode are called without a request to the backend.
TEST_F(PreviewTest, InputCarriesLayersSizePathAndTheSecondAccountColour) {
    Template t;
    t.id = "tpl";
    t.sizePixels = QSizeF(1800, 1200);
    auto input = FabricGenerateImageInputGenerator::make(t);
    ASSERT_TRUE(input);
    QJsonObject body = input->encode();
    EXPECT_EQ(body["layers"], QJsonArray());
    EXPECT_EQ(body["size"], (QJsonArray{1800, 1200}));
    // The path is built from the id, "tpl" giving "generated/tpl.jpg". This is why the template
    // without an id at the end of the test yields no input.
    EXPECT_EQ(body["storagePathPart"], "generated/tpl.jpg");
    // The account holds "#aabbcc" as its second colour; the request carries it in upper case.
    EXPECT_EQ(body["mediaFillColor"], "#AABBCC");
    ColorLayer layer;
    t.setLayers({layer});
    body = FabricGenerateImageInputGenerator::make(t)->encode();
    ASSERT_EQ(body["layers"].toArray().size(), 1);
    // The expected type is taken from the encoding of the layer's container instead of a literal,
    // so the check is that the request uses the same layer format as the stored templates.
    EXPECT_EQ(body["layers"].toArray()[0].toObject()["type"], QJsonValue(QJsonObject::fromVariantMap(LayerContainer(layer).encode())["type"]));
    EXPECT_TRUE(FabricGenerateImageInputGenerator::decode(body));

    setAccount({"#112233"}, "r1");
    // With a single account colour there is no second one to take, and the fixed "#FF9500" is used
    // instead of the first colour.
    EXPECT_EQ(FabricGenerateImageInputGenerator::make(t)->mediaFillColor, "#FF9500");
    t.id.reset();
    EXPECT_FALSE(FabricGenerateImageInputGenerator::make(t));
}

// Covers the operator's own document, which the client updates itself, and the guard against two
// generations of one template at a time.
TEST_F(PreviewTest, OwnedDocumentIsUpdatedOnceWhileInProgress) {
    const Template t = storedTemplate("mine", {uid});
    modeltest::LogTail log;
    // The two calls follow each other directly, so the second is refused only because the id
    // enters the set before the first call returns.
    FabricGenerateImageInputGenerator::generatePreview(t);
    FabricGenerateImageInputGenerator::generatePreview(t);
    EXPECT_EQ(log.count("FabricGenerateImageInputGenerator generateImage: id=mine already in progress, no-op"), 1);
    ASSERT_TRUE(awaitIdle("mine"));
    EXPECT_EQ(log.count("FabricGenerateImageInputGenerator generateImage: start for id=mine"), 1);
    EXPECT_EQ(log.count("FabricGenerateImageInputGenerator generateImage: finished updateData for id=mine"), 1);
    const auto doc = templateDoc("mine");
    ASSERT_TRUE(doc);
    // The direct update of an owned document writes the storage path as well as the address. The
    // shared documents of the next test get the address alone.
    EXPECT_EQ(doc->value("imageStoragePath").toString(), "generated/mine.jpg");
    // The address serves a JPEG of the document's size.
    const QUrl address(doc->value("imageStorageUrl").toString());
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(address));
    ASSERT_TRUE(testsupport::spinUntil([&] { return reply->isFinished(); }, 15000));
    // A refused request or data that is no JPEG gives a null image of size 0 x 0, so this one
    // comparison also covers those failures.
    EXPECT_EQ(QImage::fromData(reply->readAll(), "JPEG").size(), QSize(60, 40));
    delete reply;
    // Ended: a later call starts again.
    FabricGenerateImageInputGenerator::generatePreview(t);
    ASSERT_TRUE(awaitIdle("mine"));
    // The log has been open since the start of the test: one start from the first run and one from
    // this call make 2. The refused call wrote no start line.
    EXPECT_EQ(log.count("start for id=mine"), 2);
}

// None of the owner lists holds the operator's uid, so the direct update does not apply and
// "/publicUrl" is the only way to an address. For reseller r1 the accepted lists are "public",
// "reseller-r1" or the two together; another reseller or a third owner rules the call out.
TEST_F(PreviewTest, SharedDocumentsGetTheirAddressOnlyUnderTheOwnerRules) {
    struct Case {
        const char* id;
        QStringList owners;
        bool calls;
    };
    const Case cases[] = {
        {"pub", {"public"}, true},
        {"res", {"reseller-r1"}, true},
        {"pubres", {"public", "reseller-r1"}, true},
        {"other", {"public", "reseller-r2"}, false},
        {"three", {"public", "reseller-r1", "someone"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Template t = storedTemplate(c.id, c.owners);
        modeltest::LogTail log;
        FabricGenerateImageInputGenerator::generatePreview(t);
        // The refused cases also have to leave the set. A generation that stops at the owner rules
        // must still end, or the template could not be generated again.
        ASSERT_TRUE(awaitIdle(c.id));
        EXPECT_EQ(log.count(QString("calling publicUrl for id=") + c.id), c.calls ? 1 : 0);
        EXPECT_EQ(log.count(QString("finished publicUrl for id=") + c.id), c.calls ? 1 : 0);
        EXPECT_EQ(log.count("ERROR on publicUrl save"), 0);
        const auto doc = templateDoc(c.id);
        // A shared document gains its address only when the call was made, and the storage path
        // stays off it in either case.
        EXPECT_EQ(doc->contains("imageStorageUrl"), c.calls);
        EXPECT_FALSE(doc->contains("imageStoragePath"));
    }
    // Without a reseller id nothing is asked of the backend.
    setAccount({}, std::nullopt);
    // The owner list "public" was accepted above, so it is the absent reseller that stops the call
    // here.
    const Template t = storedTemplate("noreseller", {"public"});
    modeltest::LogTail log;
    FabricGenerateImageInputGenerator::generatePreview(t);
    ASSERT_TRUE(awaitIdle("noreseller"));
    EXPECT_EQ(log.count("calling publicUrl"), 0);
}

// Posts to the endpoint directly instead of going through the generator. The client's owner rules
// are bypassed this way, and the answers show the service's own checks.
TEST_F(PreviewTest, ServiceRefusesForgedPublicAddresses) {
    storedTemplate("shared", {"public"});
    storedTemplate("private", {"someone-else"});
    // The real preview of "shared".
    FabricGenerateImageInputGenerator::generatePreview(storedTemplate("shared", {"public"}));
    ASSERT_TRUE(awaitIdle("shared"));
    // A genuine address is needed for the table: the rows that reuse it can then be refused only
    // because of their path.
    const QString good = templateDoc("shared")->value("imageStorageUrl").toString();
    ASSERT_FALSE(good.isEmpty());

    struct Case {
        const char* name;
        QString url;
        QString path;
        bool accepted;
    };
    // Each refused row differs from the accepted first one in a single value: four in the path,
    // one in the address. The user document exists and belongs to the caller, so it is refused for
    // its collection, not for its owner.
    const Case cases[] = {
        {"own preview", good, "templates-v1/shared", true},
        {"document of another owner", good, "templates-v1/private", false},
        {"not a preview collection", good, "users-v1/" + uid, false},
        {"nested path", good, "templates-v1/shared/x/y", false},
        {"missing document", good, "templates-v1/nothing", false},
        {"foreign address", "https://example.com/x.jpg", "templates-v1/shared", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        API::EndpointInput input;
        input.body = QJsonDocument(QJsonObject{{"url", c.url}, {"path", c.path}}).toJson(QJsonDocument::Compact);
        auto& client = APITolvaEvents::shared();
        // The outer optional says whether an answer has come, the inner one holds its error. An
        // answer with an empty inner optional means the service accepted the request.
        std::optional<std::optional<API::FetcherError>> answer;
        // The request takes two steps: fetch hands over a preparation, and fetchWithoutContent
        // sends it and reports nothing but a possible error. The callbacks write to a local of
        // this iteration, so the wait below has to come before the scope ends.
        client.fetch(APITolvaEvents::Endpoint::withInput(APITolvaEvents::EndpointCase::publicUrl, input), [&](const API::Preparation& prep) {
            client.fetchWithoutContent(prep, 15, [&](const std::optional<API::FetcherError>& e) { answer = e; });
        });
        ASSERT_TRUE(testsupport::spinUntil([&] { return answer.has_value(); }, 15000));
        EXPECT_EQ(!answer->has_value(), c.accepted);
    }
    // A refusal must also leave the document as it was, which the answer alone does not show.
    EXPECT_FALSE(templateDoc("private")->contains("imageStorageUrl"));
}

// Follows one preview from the row that asks for it to the row that shows it, with no direct call
// of the generator.
TEST_F(PreviewTest, TheChoosersRowShowsThePreviewGeneratedForItsTemplateOnce) {
    CompositionRoot::compose();
    writeOwnedTemplateWithoutPreview();
    using P = Paginator<Template>;
    // The template was written before the paginator is made, so its first load finds it: "mine"
    // matches the owner filter through the uid. The chooser is built only after loading has ended,
    // which gives the row count of 1 below.
    Template::templatesPaginator() =
        P::make("templates-v1", "owners", P::Op::arrayContainsAny({uid, "public", "reseller-r1"}), {{"nameInsensitive", false}}, "templates");
    ASSERT_TRUE(testsupport::spinUntil([] { return !Template::templatesPaginator()->loading; }, 15000));
    // The event is taken out as a copy, so the new owners count only once it is assigned back to
    // the cache.
    Event e = Event::cache().value(eventId);
    e.owners = QStringList{uid};
    Event::cache()[eventId] = e;

    // Opened before the chooser is built, so that the start line caused by its first row is
    // counted.
    modeltest::LogTail log;
    platform::ui::Window window;
    platform::ui::ViewController root;
    window.resize(1024, 768);
    window.setRootViewController(&root);
    window.show();
    auto* container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    QPointer<ChooserViewController> chooser = new ChooserViewController(eventId, container, ChooserViewController::DataSource::templates);
    container->pushCard(chooser);
    modeltest::advance(0.5, 0.05);
    ASSERT_EQ(chooser->numberOfRows(), 1);

    // The row asks for the preview; once the document holds it, the row
    // (rebuilt from the listened copy after the 0.3 s throttle) shows it and
    // asks no more. The request's time-out is on the clock: the clock moves
    // only once the generation has ended.
    ASSERT_TRUE(awaitIdle("mine"));
    // A written document is not enough for the row. It is drawn from the cached template, so the
    // wait is for the listened copy to carry the path.
    ASSERT_TRUE(testsupport::spinUntil([] {
        return Template::cache().contains("mine") && Template::cache().value("mine").imageStoragePath.has_value();
    }, 15000));
    modeltest::advance(0.5, 0.05);
    ChooserTableViewCell* cell = nullptr;
    // The cell is looked up again in each round because a rebuilt row may bring a new one; a
    // pointer kept from before could refer to a deleted widget.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        cell = chooser->numberOfRows() == 1 ? chooser->cellForRow(0) : nullptr;
        return cell && cell->iv && !cell->iv->pixmap().isNull();
    }, 20000)) << "document: " << QJsonDocument::fromVariant(templateDoc("mine").value_or(QVariantMap{})).toJson().toStdString();
    EXPECT_EQ(templateDoc("mine")->value("imageStoragePath").toString(), "generated/mine.jpg");
    // Still one start in the whole log: the rebuilt row found a preview on its template and did
    // not ask again.
    EXPECT_EQ(log.count("generateImage: start for id=mine"), 1);
    // Deleted while the root it was made with still exists; the root and the window are locals and
    // go afterwards.
    delete container;
}

// The template grid: a cell whose template has no preview asks for one, the
// service renders it, the asset downloader fetches it, and the grid made
// again from the template's listened copy shows it.
TEST_F(PreviewTest, TheTemplateGridsCellShowsThePreviewGeneratedForItsTemplate) {
    CompositionRoot::compose();
    // The event's one template.
    writeOwnedTemplateWithoutPreview();
    // The template id has to be on the cached event before the downloads start, as the template
    // reaches the cache through this event.
    Event e = Event::cache().value(eventId);
    e.templateIds = QStringList{"mine"};
    Event::cache()[eventId] = e;
    DownloadManager& downloads = DownloadManager::shared();
    downloads.setEventShouldDownload(eventId);
    downloads.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return Template::cache().contains("mine"); }, 15000));
    // A copy taken before the generation. It stays without a preview when the cache changes later,
    // so the first grid is certain to be the one that asks. The two assertions confirm this
    // starting point.
    const Template blank = Template::cache().value("mine");
    ASSERT_FALSE(blank.imageStoragePath);
    ASSERT_FALSE(blank.imageStorageUrl);

    modeltest::LogTail log;
    std::unique_ptr<CollectionView> grid(TemplatesCollectionViewDelegate::makeStoredPreviewGrid({blank}));
    grid->resize(1000, 400);
    grid->show();
    // The cell can be looked up only after the events caused by resizing and showing the grid have
    // been handled.
    QCoreApplication::processEvents();
    ImageCell* cell = qobject_cast<ImageCell*>(grid->cellForItem({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->imageview->image());
    // Making the cell is what started the generation; the test itself never calls the generator.
    EXPECT_EQ(log.count("generateImage: start for id=mine"), 1);

    // The owned document gains the rendered preview; the downloader fetches
    // the listened copy's address.
    ASSERT_TRUE(awaitIdle("mine"));
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache().value("mine").imageStorageUrl.has_value(); }, 15000));
    // The change reaches the downloader after the 0.3 s throttle.
    modeltest::advance(0.5, 0.05);
    std::optional<QUrl> local;
    // The local file appears some time after the address does. The address is read from the cache
    // anew in each round, so a later change of the template is followed.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const Template t = Template::cache().value("mine");
        local = t.imageStorageUrl ? downloads.localUrl(*t.imageStorageUrl) : std::nullopt;
        return local.has_value();
    }, 20000)) << "address: " << Template::cache().value("mine").imageStorageUrl.value_or("none").toStdString();
    const Template generated = Template::cache().value("mine");
    EXPECT_EQ(generated.imageStoragePath, QString("generated/mine.jpg"));

    // The grid made again from it shows the generated picture, framed, in
    // the template's proportions, and asks for no second generation.
    grid.reset(TemplatesCollectionViewDelegate::makeStoredPreviewGrid({generated}));
    grid->resize(1000, 400);
    grid->show();
    QCoreApplication::processEvents();
    cell = qobject_cast<ImageCell*>(grid->cellForItem({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->imageview->image());
    // The frame adds 8 pixels to each dimension: a 60 x 40 preview becomes a picture of 68 x 48.
    EXPECT_EQ(cell->imageview->image()->size(), QSize(60 + 8, 40 + 8));
    // 225 x 150 keeps the template's ratio of 60 to 40, that is 3 to 2.
    EXPECT_EQ(grid->frameForItem(0).size(), QSize(225, 150));
    // The log covers both grids, so the second one, made from the template with a preview, started
    // nothing.
    EXPECT_EQ(log.count("generateImage: start for id=mine"), 1);
}

}  // namespace
}  // namespace vivreltest
