// The template grid's cells and server-side previews, against the backend
// service in this process: a cell whose template has no preview asks for
// one, the service renders it, the asset downloader fetches it, and the
// grid made again from the template's listened copy shows it.

#include "VivrelTestSupport.h"
#include "assets/DownloadManager.h"
#include "backend/AccountSessionManager.h"
#include "guest/TemplatesCollectionViewDelegate.h"
#include "shell/CompositionRoot.h"
#include "widgets/CollectionView.h"
#include "widgets/FabricGenerateImageInputGenerator.h"
#include "widgets/ImageCells.h"

namespace vivreltest {
namespace {

class TemplateGridPreviewTest : public VivrelTest {
protected:
    void SetUp() override {
        VivrelTest::SetUp();
        UserAccount account;
        account.uid = uid;
        account.email = "guest-op@example.com";
        account.colors = QStringList{"#112233", "#aabbcc"};
        account.resellerUid = "r1";
        account.storagePath = "users/" + uid;
        AccountSessionManager::shared().setUserAccount(account);
        write({"users-v1", uid}, {{"uid", uid}, {"resellerUid", "r1"}});
    }
    void TearDown() override {
        AccountSessionManager::shared().setUserAccount(std::nullopt);
        VivrelTest::TearDown();
    }
    void write(const QStringList& path, const QVariantMap& data) {
        const auto store = AppContext::current().database()->store();
        platform::cloud::DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
    }
    static ImageCell* firstCell(CollectionView* view) { return qobject_cast<ImageCell*>(view->cellForItem({0, 0})); }
};

TEST_F(TemplateGridPreviewTest, ACellWithoutAPreviewShowsTheOneGeneratedForItsTemplate) {
    CompositionRoot::compose();
    // The event's one template, owned by the operator, with no preview.
    write({"templates-v1", "mine"}, {{"name", "Mine"},
                                     {"nameInsensitive", "mine"},
                                     {"owners", QVariantList{uid}},
                                     {"sizePixels", QVariantList{60, 40}},
                                     {"schemaVersion", 1},
                                     {"layers", QVariantList{QVariantMap{{"type", "media"}, {"resizingBehavior", "none"}, {"order", 0}}}},
                                     {"scenes", QVariantList{}}});
    Event e = Event::cache().value(eventId);
    e.templateIds = QStringList{"mine"};
    Event::cache()[eventId] = e;
    DownloadManager& downloads = DownloadManager::shared();
    downloads.setEventShouldDownload(eventId);
    downloads.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return Template::cache().contains("mine"); }, 15000));
    const Template blank = Template::cache().value("mine");
    ASSERT_FALSE(blank.imageStoragePath);
    ASSERT_FALSE(blank.imageStorageUrl);

    modeltest::LogTail log;
    std::unique_ptr<CollectionView> grid(TemplatesCollectionViewDelegate::makeStoredPreviewGrid({blank}));
    grid->resize(1000, 400);
    grid->show();
    QCoreApplication::processEvents();
    ImageCell* cell = firstCell(grid.get());
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->imageview->image());
    EXPECT_EQ(log.count("generateImage: start for id=mine"), 1);

    // The owned document gains the rendered preview; the downloader fetches
    // the listened copy's address.
    ASSERT_TRUE(testsupport::spinUntil([] { return !FabricGenerateImageInputGenerator::inProgress().contains("mine"); }, 20000));
    ASSERT_TRUE(testsupport::spinUntil([] { return Template::cache().value("mine").imageStorageUrl.has_value(); }, 15000));
    // The change reaches the downloader after the 0.3 s throttle.
    modeltest::advance(0.5, 0.05);
    std::optional<QUrl> local;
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
    cell = firstCell(grid.get());
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->imageview->image());
    EXPECT_EQ(cell->imageview->image()->size(), QSize(60 + 8, 40 + 8));
    EXPECT_EQ(grid->frameForItem(0).size(), QSize(225, 150));
    EXPECT_EQ(log.count("generateImage: start for id=mine"), 1);
}

}  // namespace
}  // namespace vivreltest
