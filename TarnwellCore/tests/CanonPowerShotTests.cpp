// The card of a legacy PowerShot camera over its HTTP object protocol: the
// answers' parsing, and the folder and file items against a cpp-httplib card
// on port 8615 of a loopback address of this process, where a stand-in camera
// gives the file-access category and the camera's address; and the Canon
// camera itself through the handshake, in a pair of network namespaces.

#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "NetnsSupport.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotFileSystemItem.h"
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotFolderListing.h"
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotObjectProtocol.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"
#include "TestCamera.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonSimulatorService.h"

#include <QImage>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;
using Protocol = LegacyPowerShotObjectProtocol;

namespace {

// Gives "ok" for no error and the decimal code otherwise, so that outcomes can be compared and
// joined as plain text.
QString code(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }

// The one header the object-data parser needs: without a boundary it cannot find the parts.
QVariantMap typeHeader(const QString& boundary) {
    return {{QStringLiteral("Content-Type"), QStringLiteral("multipart/mixed; boundary=%1").arg(boundary)}};
}

// The camera's multipart bodies: each part with its type and length.
QByteArray multipart(const QList<std::pair<QByteArray, QByteArray>>& parts) {
    // No line break is put between a part's data and the next boundary line. The stated length
    // tells where the data ends, which matters for image bytes that may hold anything.
    QByteArray body;
    for (const auto& [type, data] : parts)
        body += "--B\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(data.size()) + "\r\n\r\n" + data;
    return body + "--B--\r\n";
}

// ---- Parsing

TEST(PowerShotProtocol, Boundaries) {
    // Spaces around the name and the value are dropped, and further parameters are ignored. The
    // name has to be in lower case, a value with a second equals sign is refused, and of two
    // boundaries the last one counts.
    const struct {
        const char* contentType;
        std::optional<QString> boundary;
    } cases[] = {
        {"multipart/mixed; boundary = abc ; charset=x", "abc"},
        {"multipart/mixed; Boundary=abc", std::nullopt},
        {"multipart/mixed; boundary=a=b", std::nullopt},
        {"multipart/mixed; boundary=one; boundary=two", "two"},
        {"text/xml", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Protocol::multipartBoundary(QString::fromLatin1(c.contentType)), c.boundary) << c.contentType;
}

// An integer is an optional sign and at least one digit, with nothing around it. A sign alone, a
// decimal point, a leading space, or a number past 64 bits gives no value, never a partial one.
TEST(PowerShotProtocol, IntegersAndListings) {
    const struct {
        const char* text;
        std::optional<qint64> value;
    } integers[] = {{"42", 42}, {"+7", 7}, {"-3", -3}, {" 4", std::nullopt}, {"4.0", std::nullopt},
                    {"", std::nullopt}, {"+", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : integers) EXPECT_EQ(Protocol::xmlElementIntegerValue(QString::fromLatin1(c.text)), c.value) << c.text;

    // Entry 2 has no type element, so it is dropped although the count includes it. The reader has
    // to go on to entry 3 after the gap, which makes C the second result.
    const auto groups = Protocol::parseGroupedListing(
        "<r><ListCount>3</ListCount><ObjIDList-1>A</ObjIDList-1><ObjTypeList-1>JPG</ObjTypeList-1>"
        "<GroupedNumList-1>1</GroupedNumList-1><ObjIDList-2>B</ObjIDList-2><GroupedNumList-2>2</GroupedNumList-2>"
        "<ObjIDList-3>C</ObjIDList-3><ObjTypeList-3>CR2+JPG</ObjTypeList-3><GroupedNumList-3>3</GroupedNumList-3></r>");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2);
    EXPECT_EQ((*groups)[1].objectId, "C");
    EXPECT_EQ((*groups)[1].types, "CR2+JPG");
    // A huge count walks only the elements present; zero, negative or missing counts fail.
    EXPECT_EQ(Protocol::parseGroupedListing("<r><ListCount>9223372036854775807</ListCount></r>")->size(), 0);
    for (const char* bad : {"<r><ListCount>0</ListCount></r>", "<r><ListCount>-1</ListCount></r>", "<r/>", "not xml"})
        EXPECT_FALSE(Protocol::parseGroupedListing(bad)) << bad;
    // No entity is loaded from outside.
    EXPECT_FALSE(Protocol::parseObjectProperty(
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r><DataSize>&e;</DataSize></r>"));
    // A size has to be present and not negative. The card below answers -1 for an object it does
    // not know, which this rule turns into a failure.
    EXPECT_EQ(Protocol::parseObjectProperty("<r><DataSize>12</DataSize></r>"), 12);
    EXPECT_FALSE(Protocol::parseObjectProperty("<r><DataSize>-12</DataSize></r>"));
    EXPECT_FALSE(Protocol::parseObjectProperty("<r><DataSize></DataSize></r>"));
}

TEST(PowerShotProtocol, ObjectDataAnswers) {
    // TotalSize speaks of the whole object and DataSize of this answer. The total of 100 is
    // therefore no contradiction to a chunk of 4 bytes.
    const QByteArray xml = "<r><TotalSize>100</TotalSize><DataSize>4</DataSize></r>";
    // The data part has 6 bytes and DataSize says 4, so the chunk is cut to "abcd". The parts come
    // data first here, while the card below sends the XML first, so both orders have to be read.
    auto answer = Protocol::parseObjectData(typeHeader("B"), multipart({{"application/octet-stream", "abcdef"}, {"text/xml", xml}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->totalSize, 100);
    EXPECT_EQ(answer->chunk, "abcd");
    // Three bytes where 4 are announced: a short part fails and is not passed on as a smaller
    // chunk.
    EXPECT_FALSE(Protocol::parseObjectData(typeHeader("B"), multipart({{"application/octet-stream", "abc"}, {"text/xml", xml}})));
    EXPECT_FALSE(Protocol::parseObjectData({}, multipart({{"application/octet-stream", "abcdef"}, {"text/xml", xml}})));
    EXPECT_FALSE(Protocol::parseObjectData(
        typeHeader("B"), multipart({{"application/octet-stream", "abc"}, {"text/xml", "<r><TotalSize>1</TotalSize><DataSize>-1</DataSize></r>"}})));
}

TEST(PowerShotProtocol, RequestsAndNames) {
    // Offset 0 is left out of the request, giving two query items; from 1 on it becomes the third.
    // The camera's log in the streaming test shows the same two forms.
    EXPECT_EQ(QUrlQuery(Protocol::objectDataURL("127.0.0.1", "id 1", "JPG", 0)).queryItems().size(), 2);
    const auto withOffset = QUrlQuery(Protocol::objectDataURL("127.0.0.1", "id", "JPG", 1)).queryItems();
    ASSERT_EQ(withOffset.size(), 3);
    EXPECT_EQ(withOffset[2], std::make_pair(QStringLiteral("Offset"), QStringLiteral("1")));
    EXPECT_EQ(Protocol::objectCountURL("10.0.0.2").toString(),
              "http://10.0.0.2:8615/MobileConnectedCamera/ObjIDList?StartIndex=1&MaxNum=1&ObjType=ALL");
    // The name takes the last four digits of the serial number: 1234567 gives 4567. With fewer
    // than four digits, as 123, or without a number, the object's id becomes the name.
    EXPECT_EQ(LegacyPowerShotFileSystemItem::nameForSerialNumber(1234567, "ID", "JPG"), "IMG_4567.JPG");
    EXPECT_EQ(LegacyPowerShotFileSystemItem::nameForSerialNumber(1234, "ID", "JPG"), "IMG_1234.JPG");
    EXPECT_EQ(LegacyPowerShotFileSystemItem::nameForSerialNumber(123, "ID", "JPG"), "ID.JPG");
    EXPECT_EQ(LegacyPowerShotFileSystemItem::nameForSerialNumber(std::nullopt, "ID", "JPG"), "ID.JPG");
}

// ---- The card

// A JPEG whose head holds EXIF: orientation, the capture date, a Canon maker
// note with the image serial number, and an embedded thumbnail.
QByteArray jpegWithExif(quint32 serial, const QString& date) {
    // Builds the picture in two steps: a TIFF block with fixed offsets, then that block as an APP1
    // segment put in front of a plain 640 x 480 JPEG. The thumbnail is green and 160 x 120, so its
    // size tells it from the picture.
    const QByteArray thumbnail = fixtures::jpeg(160, 120, Qt::green);
    fixtures::Tiff t;
    t.header(8);
    // The offsets are picked by hand and the blocks must not overlap: the date takes 20 bytes from
    // 400, which ends where the text "Canon" begins at 420. The thumbnail comes last because its
    // length is not fixed. A longer directory or text needs these numbers moved.
    const uint32_t exif = 100, maker = 200, ifd1 = 300, dateAt = 400, thumbAt = 500;
    t.ifd(8, {{271, 2, 6, 420}, {274, 3, 1, 1}, {306, 2, 20, dateAt}, {34665, 4, 1, exif}}, ifd1);
    t.putText(420, "Canon");
    // The maker note is itself a directory with one entry: 2 bytes for the count, 12 for the entry
    // and 4 for the next offset make its 18 bytes.
    t.ifd(exif, {{36867, 2, 20, dateAt}, {37500, 7, 18, maker}});
    t.ifd(maker, {{8, 4, 1, serial}});
    // The second directory points at the thumbnail: tag 513 gives its offset and 514 its length,
    // counted from the start of the TIFF block.
    t.ifd(ifd1, {{513, 4, 1, thumbAt}, {514, 4, 1, uint32_t(thumbnail.size())}});
    t.putText(dateAt, date.toLatin1());
    t.putBytes(thumbAt, thumbnail);
    // The length 6 is passed because the two zero bytes belong to the mark, and a plain C string
    // would end before them.
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + t.bytes;
    QByteArray head("\xFF\xD8\xFF\xE1", 4);
    // The segment length is stored high byte first and counts its own two bytes, hence the + 2. It
    // has 16 bits, so the TIFF block with its thumbnail has to stay below 64 KB.
    head.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xFF)).append(app1);
    // The second JPEG loses its first two bytes, the start marker, since the head already begins
    // with one.
    return head + fixtures::jpeg(640, 480).mid(2);
}

// One object on the card. The types are joined as the camera gives them, such as "CR2+JPG". The
// head length is how many leading bytes a header request returns; 0 gives an empty part.
struct CardObject {
    QString id, types, group;
    QByteArray data;
    qsizetype headLength = 0;
};

// A card over HTTP whose content a test can replace while it runs. The handlers run on the
// server's threads and the tests on the main one, so the list of objects and the logs are reached
// under the mutex.
class PowerShotCard {
public:
    explicit PowerShotCard(const std::string& address) : server(address, LegacyPowerShotObjectProtocol::port) {
        auto& s = server.server();
        s.Get("/MobileConnectedCamera/ObjIDList", [this](const auto& req, auto& res) {
            std::lock_guard lock(mutex);
            record(req);
            // The total is the number of objects, while the list count is 1 at most, as the client
            // asks for one entry and wants only the total.
            res.set_content(QStringLiteral("<r><TotalNum>%1</TotalNum><ListCount>%2</ListCount></r>")
                                .arg(objects.size()).arg(objects.isEmpty() ? 0 : 1).toStdString(), "text/xml");
        });
        s.Get("/MobileConnectedCamera/GroupedObjIDList", [this](const auto& req, auto& res) {
            std::lock_guard lock(mutex);
            record(req);
            // The whole list is sent whatever start and count the request names; those are checked
            // through the log instead. The element names are numbered from 1.
            QString xml = QStringLiteral("<r><ListCount>%1</ListCount>").arg(objects.size());
            for (int i = 0; i < objects.size(); ++i)
                xml += QStringLiteral("<ObjIDList-%1>%2</ObjIDList-%1><ObjTypeList-%1>%3</ObjTypeList-%1>"
                                      "<GroupedNumList-%1>%4</GroupedNumList-%1>")
                           .arg(i + 1).arg(objects[i].id, objects[i].types, objects[i].group);
            res.set_content((xml + "</r>").toStdString(), "text/xml");
        });
        s.Get("/MobileConnectedCamera/ObjProperty", [this](const auto& req, auto& res) {
            std::lock_guard lock(mutex);
            record(req);
            const auto* o = find(req.get_param_value("ObjID"));
            // An unknown id answers -1 and not an HTTP error, so the refusal comes from the
            // parser.
            res.set_content(QStringLiteral("<r><DataSize>%1</DataSize></r>").arg(o ? o->data.size() : -1).toStdString(), "text/xml");
        });
        s.Get("/MobileConnectedCamera/ObjParsingExifHeaderList", [this](const auto& req, auto& res) {
            std::lock_guard lock(mutex);
            record(req);
            const auto* o = find(req.get_param_value("ObjIDList-1"));
            // Only a data part and no XML. It stops at the head length, so the client gets the
            // EXIF segment without the picture behind it.
            const QByteArray body = multipart({{"application/octet-stream", o ? o->data.left(o->headLength) : QByteArray()}});
            res.set_content(body.toStdString(), "multipart/mixed; boundary=B");
        });
        s.Get("/MobileConnectedCamera/ObjData", [this](const auto& req, auto& res) {
            std::lock_guard lock(mutex);
            record(req);
            const auto* o = find(req.get_param_value("ObjID"));
            // A request without an offset starts at 0, as the first read of a stream does. The
            // chunk is then cut to the chunk size; the last one is shorter.
            const qsizetype offset = req.has_param("Offset") ? std::stoll(req.get_param_value("Offset")) : 0;
            const QByteArray chunk = o ? o->data.mid(offset, chunkSize) : QByteArray();
            const QByteArray xml = QStringLiteral("<r><TotalSize>%1</TotalSize><DataSize>%2</DataSize></r>")
                                       .arg(o ? o->data.size() + totalSizeDelta : 0).arg(chunk.size()).toUtf8();
            const QByteArray body = multipart({{"text/xml", xml}, {"application/octet-stream", chunk}});
            res.set_content(body.toStdString(), "multipart/mixed; boundary=B");
        });
    }
    // The host's service switches, "Name:Run" or "Name:Stop" in order.
    void answerServiceSwitches() {
        // The choice falls on the body: one that holds the Run status is noted as Run, and one
        // that does not is noted as Stop. The handler is added apart from the others because only
        // the handshake test needs it, and it is added before the server starts.
        server.server().Post("/MobileConnectedCamera/UsecaseStatus", [this](const auto& req, auto& res) {
            std::lock_guard lock(mutex);
            const bool run = req.body.find("<Status>Run</Status>") != std::string::npos;
            switches << QString::fromStdString(req.get_param_value("Name")) + (run ? ":Run" : ":Stop");
            res.status = 200;
        });
    }
    QStringList switchesSoFar() {
        std::lock_guard lock(mutex);
        return switches;
    }
    // Compares from the start of the entry, so "ObjIDList" does not also count the requests to
    // "GroupedObjIDList". The list is a copy taken under the lock, and later requests do not
    // change it.
    QStringList requestsTo(const char* path) {
        std::lock_guard lock(mutex);
        QStringList list;
        for (const QString& r : requests)
            if (r.startsWith(QLatin1String(path))) list << r;
        return list;
    }
    void set(QList<CardObject> list) {
        std::lock_guard lock(mutex);
        objects = std::move(list);
    }

    testhttp::LoopbackHttpServer server;
    std::mutex mutex;
    QList<CardObject> objects;
    QStringList requests, switches;
    // The sample objects hold a little over 250000 bytes, so a whole one takes three reads: two
    // full chunks and the rest.
    qsizetype chunkSize = 100000;
    // Added to the total that an object-data answer states. Any value but 0 makes it differ from
    // the object's real size.
    qint64 totalSizeDelta = 0;

private:
    // The caller holds the mutex. Only the last piece of the path is kept, and the parameters come
    // out sorted by name, since cpp-httplib keeps them in a multimap; the expected texts below
    // depend on that order.
    void record(const httplib::Request& req) {
        QString query;
        for (const auto& [k, v] : req.params) query += QString::fromStdString(k + "=" + v + ";");
        requests << QString::fromStdString(req.path.substr(req.path.rfind('/') + 1)) + "?" + query;
    }
    // The caller holds the mutex and keeps it while it uses the result: the pointer leads into the
    // list, which set() replaces as a whole. An unknown id gives null.
    const CardObject* find(const std::string& id) const {
        for (const auto& o : objects)
            if (o.id.toStdString() == id) return &o;
        return nullptr;
    }
};

CardObject jpegObject(const QString& id, quint32 serial, const QString& types = QStringLiteral("JPG")) {
    const QByteArray head = jpegWithExif(serial, QStringLiteral("2023:11:14 22:13:20"));
    // The filler after the picture makes the object larger than two chunks and lets a stream be
    // compared byte for byte.
    CardObject o{id, types, QStringLiteral("1"), head + QByteArray(250000, 'z'), 0};
    // The 4 bytes are the start marker and the APP1 marker. The segment length follows in bytes 4
    // and 5 and includes itself, so the sum ends exactly behind the EXIF data. The casts keep
    // bytes above 127 from turning negative.
    o.headLength = 4 + ((uchar(head[4]) << 8) | uchar(head[5]));  // through the EXIF segment
    return o;
}

// The outcome starts as "no completion", so a stream that never ends shows as that text in the
// comparison and not as a success.
struct Streamed {
    QString outcome = QStringLiteral("no completion");
    QByteArray data;
    QList<qsizetype> chunks;
};
// Streams the item to its end and waits for the completion.
Streamed streamWhole(TWLFileSystemItem& item) {
    // Shared with the callbacks and not held on the stack, since a late callback may come after
    // the wait has given up and this function has returned.
    auto result = std::make_shared<Streamed>();
    auto done = std::make_shared<bool>(false);
    item.streamItemWithPreflightBlock(
        nullptr,
        [result](auto&, const QByteArray& chunk, const auto&) {
            result->chunks << chunk.size();
            result->data += chunk;
            // The chunks arrive one by one, and this answer lets the stream go on to the next.
            return TWLFileStreamInstruction::Continue;
        },
        [result, done](auto&, const auto& e, const auto&) {
            result->outcome = code(e);
            *done = true;
        });
    EXPECT_TRUE(testsupport::spinUntil([&] { return *done; }));
    return *result;
}

class PowerShotCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An address of this process alone: parallel runs each have their own port 8615.
        const quint32 n = QRandomGenerator::global()->bounded(1u, 0xFFFEu);
        // The random number is split over the last two parts: 0x0102 gives 1 and 2. Its range
        // starts at 1, so the two are not both 0.
        address = QStringLiteral("127.201.%1.%2").arg(n >> 8).arg(n & 0xFF);
        card = std::make_unique<PowerShotCard>(address.toStdString());
        ASSERT_TRUE(card->server.start());
        camera = std::make_shared<testcam::StateCamera>();
        // The service gives the items the card's address, and the category set next lets them use
        // it. Without file access the requests end with 1009 before anything is sent.
        camera->setService(std::make_shared<testsupport::SimulatorService>(address, quint16(LegacyPowerShotObjectProtocol::port)));
        camera->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::FilesystemAccess);
        storage = LegacyPowerShotFileStorage::create(camera, true);
        folder = storage->imagesDirectory();
        LegacyPowerShotFolderListing::install(folder);
        // A note is the operation's raw value and the ids in the order told: "1:E" says that E was
        // added, "2:B" that B was removed.
        storage->addFileSystemObserver([this](TWLFileStorage&, const auto&, TWLFileSystemModificationOperation op, const auto& items) {
            QStringList ids;
            for (const auto& i : items) ids << i->handle().toString();
            notes << QStringLiteral("%1:%2").arg(rawValue(op)).arg(ids.join(','));
        });
    }
    // Two optionals in one: the outer says whether the completion has come, the inner is its
    // error. After a timeout the result reads as no error, but the failed expectation before it
    // has already marked the test.
    std::optional<platform::Error> run(const std::function<void(TWLErrorCompletion)>& call) {
        auto result = std::make_shared<std::optional<std::optional<platform::Error>>>();
        call([result](const std::optional<platform::Error>& e) { *result = e; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result->has_value(); }));
        return result->value_or(std::nullopt);
    }
    // A folder that is not loaded, an index past the end or an item of another type gives null and
    // no crash in here; the caller has to know that the item exists.
    std::shared_ptr<LegacyPowerShotFileSystemItem> item(int i) const {
        return std::dynamic_pointer_cast<LegacyPowerShotFileSystemItem>(folder->children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>()).value(i));
    }

    // Members go in reverse order: the folder, the storage and the camera before the card they
    // talk to, and the environment last.
    testsupport::TestEnvironment env;
    QString address;
    std::unique_ptr<PowerShotCard> card;
    std::shared_ptr<testcam::StateCamera> camera;
    std::shared_ptr<LegacyPowerShotFileStorage> storage;
    std::shared_ptr<LegacyPowerShotFolderItem> folder;
    QStringList notes;
};

TEST_F(PowerShotCardTest, ListingsKeepJPEGsWithStableIdentityAndTellObserversAddedFirst) {
    // Two of the four stay. C has no JPEG, and D is written in lower case, which does not match. B
    // has both kinds and is listed as its JPEG.
    card->set({jpegObject("A", 1), jpegObject("B", 2, "CR2+JPG"), {"C", "CR2", "3", {}, 0}, {"D", "jpg", "4", {}, 0}});
    ASSERT_EQ(code(run([&](auto c) { folder->loadChildren(c); })), "ok");
    ASSERT_EQ(folder->children()->size(), 2);
    EXPECT_EQ(item(1)->itemId(), "B");
    EXPECT_EQ(item(1)->itemType(), "JPG");
    // The 4 asked for is the total from the count request, so the listing takes two steps: the
    // number first, then that many entries.
    EXPECT_EQ(card->requestsTo("GroupedObjIDList").value(0), "GroupedObjIDList?GroupType=1;MaxNum=4;ObjType=ALL;StartIndex=1;");
    // Held across the reload, so that the check below compares the object itself and not only its
    // id.
    const auto a = item(0), b = item(1);
    // The first load is no change, so the observers hear nothing.
    EXPECT_TRUE(notes.isEmpty()) << notes.join(' ').toStdString();
    // A new order, one lost and one new: objects kept, observers told added, then removed.
    card->set({jpegObject("E", 5), jpegObject("A", 1)});
    ASSERT_EQ(code(run([&](auto c) { folder->loadChildren(c); })), "ok");
    // A has moved from place 0 to 1 and is still the same object, so a client that holds it keeps
    // what it has loaded.
    EXPECT_EQ(item(1), a);
    EXPECT_EQ(notes, (QStringList{"1:E", "2:B"}));
    // An empty card: one request, everything removed.
    notes.clear();
    card->set({});
    // The count before the reload. It must rise by one for the empty card and stay there for the
    // refused load further down.
    const int counts = card->requestsTo("ObjIDList").size();
    ASSERT_EQ(code(run([&](auto c) { folder->loadChildren(c); })), "ok");
    EXPECT_TRUE(folder->children()->isEmpty());
    EXPECT_EQ(card->requestsTo("ObjIDList").size(), counts + 1);
    EXPECT_EQ(notes, (QStringList{"2:E,A"}));
    // Outside the file-system category nothing is asked.
    camera->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::StillsShooting);
    EXPECT_EQ(code(run([&](auto c) { folder->loadChildren(c); })), "1009");
    EXPECT_EQ(card->requestsTo("ObjIDList").size(), counts + 1);
}

TEST_F(PowerShotCardTest, MetadataNamesTheImageAndStreamingReadsTheCamerasChunks) {
    card->set({jpegObject("A", 1234567)});
    ASSERT_EQ(code(run([&](auto c) { folder->loadChildren(c); })), "ok");
    const auto a = item(0);
    // Not loaded: the stream refuses at once.
    std::optional<QString> refused;
    const auto progress =
        a->streamItemWithPreflightBlock(nullptr, nullptr, [&](auto&, const auto& e, const auto&) { refused = code(e); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return refused.has_value(); }));
    EXPECT_EQ(*refused, "1008");
    // The stream's progress is a file's, counted in bytes and not stoppable.
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->userInfo().value("kind").toString(), "file");
    // The size is not known before the metadata is loaded, so the total is 0.
    EXPECT_EQ(progress->totalUnitCount(), 0);
    EXPECT_FALSE(progress->isCancellable());
    EXPECT_FALSE(progress->isPausable());

    ASSERT_EQ(code(run([&](auto c) { a->loadMetadata(c); })), "ok");
    // The serial number 1234567 is read from the maker note in the EXIF head, and its last four
    // digits make the name.
    EXPECT_EQ(a->name(), "IMG_4567.JPG");
    EXPECT_EQ(a->size(), uint64_t(card->objects[0].data.size()));
    EXPECT_EQ(a->dateCreated().date(), QDate(2023, 11, 14));
    // The second load completes without asking the camera for the size again, so the count must
    // not move.
    const int properties = card->requestsTo("ObjProperty").size();
    ASSERT_EQ(code(run([&](auto c) { a->loadMetadata(c); })), "ok");
    EXPECT_EQ(card->requestsTo("ObjProperty").size(), properties);

    const Streamed whole = streamWhole(*a);
    EXPECT_EQ(whole.outcome, "ok");
    EXPECT_EQ(whole.data, card->objects[0].data);
    // Reads at 0, 100000 and 200000. A chunk is what one answer carried, and the next offset is
    // the sum of what has come so far.
    EXPECT_EQ(whole.chunks.size(), 3);
    const QStringList reads = card->requestsTo("ObjData");
    EXPECT_EQ(reads[0], "ObjData?ObjID=A;ObjType=JPG;");
    EXPECT_EQ(reads[1], "ObjData?ObjID=A;ObjType=JPG;Offset=100000;");

    // A total that is not the item's size fails before any chunk.
    card->totalSizeDelta = 1;
    // The total is checked against the item's size on the first answer. One byte too many ends the
    // stream with 1011, and the client has received nothing that it would have to discard.
    const Streamed refusedTotal = streamWhole(*a);
    EXPECT_EQ(refusedTotal.outcome, "1011");
    EXPECT_TRUE(refusedTotal.chunks.isEmpty());
}

TEST_F(PowerShotCardTest, ThumbnailsEXIFPreviewsAndVideoMetadata) {
    card->set({jpegObject("A", 99)});
    ASSERT_EQ(code(run([&](auto c) { folder->loadChildren(c); })), "ok");
    const auto a = item(0);
    std::optional<std::pair<QString, QByteArray>> thumb;
    a->fetchThumbnailWithPreflightBlock([](auto&) { return true; },
                                        [&](auto&, const auto& e, const QByteArray& d) { thumb = {code(e), d}; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return thumb.has_value(); }));
    EXPECT_EQ(thumb->first, "ok");
    // A width of 160 is that of the embedded thumbnail; the picture itself is 640 wide. No
    // metadata had to be loaded for it.
    EXPECT_EQ(QImage::fromData(thumb->second).width(), 160);
    std::optional<QString> exif;
    a->fetchEXIFMetadataWithPreflightBlock([](auto&) { return true; }, [&](auto&, const auto& e, const QVariantMap& m) {
        exif = code(e) + ":" + m.value("{Exif}").toMap().value("DateTimeOriginal").toString();
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return exif.has_value(); }));
    EXPECT_EQ(*exif, "ok:2023:11:14 22:13:20");
    std::optional<QString> video, declined;
    // Two calls that differ only in the preflight: accepted, a JPEG has no video metadata and ends
    // with 1017; declined, the call ends with 1004.
    a->fetchVideoMetadataWithPreflightBlock([](auto&) { return true; }, [&](auto&, const auto& e, const auto&) { video = code(e); });
    a->fetchVideoMetadataWithPreflightBlock([](auto&) { return false; }, [&](auto&, const auto& e, const auto&) { declined = code(e); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return video && declined; }));
    EXPECT_EQ(*video, "1017");
    EXPECT_EQ(*declined, "1004");

    // A preview needs the metadata; a declined preflight still costs one object-data request.
    ASSERT_EQ(code(run([&](auto c) { a->loadMetadata(c); })), "ok");
    std::optional<std::pair<QString, qsizetype>> preview;
    a->fetchPreviewWithPreflightBlock([](auto&) { return false; },
                                      [&](auto&, const auto& e, const QByteArray& d) { preview = {code(e), d.size()}; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return preview.has_value(); }));
    EXPECT_EQ(preview->first, "1004");
    // Counted before the second preview, which makes requests of its own.
    EXPECT_EQ(card->requestsTo("ObjData").size(), 1);
    preview.reset();
    a->fetchPreviewWithPreflightBlock([](auto&) { return true; },
                                      [&](auto&, const auto& e, const QByteArray& d) { preview = {code(e), d.size()}; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return preview.has_value(); }));
    EXPECT_EQ(preview->first, "ok");
    // The preview is the whole file: its size equals that of the object on the card.
    EXPECT_EQ(preview->second, card->objects[0].data.size());
    // Outside the file-system category: refused without a request.
    camera->setCurrentCommandCategoriesValue(TWLCameraAvailableCommandCategory::StillsShooting);
    // Cleared first, or the wait would end at once on the earlier thumbnail.
    thumb.reset();
    a->fetchThumbnailWithPreflightBlock([](auto&) { return true; },
                                        [&](auto&, const auto& e, const QByteArray& d) { thumb = {code(e), d}; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return thumb.has_value(); }));
    EXPECT_EQ(thumb->first, "1009");
}

// The whole way in a pair of network namespaces: the camera's card and its
// handshake on 10.88.0.2, the camera object and its servers on the host's
// one interface, 10.88.0.1, as it picks them itself.
TEST(PowerShotCamera, ConnectsThroughTheHandshakeListsItsCardAndDisconnects) {
    // Skips the test where the pair of namespaces cannot be made.
    NETNS_PAIR_OR_SKIP(pair);
    testsupport::TestEnvironment env;
    std::unique_ptr<PowerShotCard> card;
    {
        // A socket belongs to the network namespace it was opened in. The server therefore starts
        // inside this block and goes on serving from the camera's side after the thread has left
        // it.
        netns::Enter cameraSide(pair.b);
        ASSERT_TRUE(cameraSide.entered());
        card = std::make_unique<PowerShotCard>("10.88.0.2");
        card->answerServiceSwitches();
        ASSERT_TRUE(card->server.start());
    }
    card->set({jpegObject("A", 1), jpegObject("B", 2, "CR2+JPG")});
    // The camera's own requests, sent from its side.
    const auto cameraPosts = [&](const std::string& path, const std::string& body) {
        // A namespace is entered by one thread alone, so the camera's requests get a thread of
        // their own while the main one stays on the host's side. The main loop has to keep running
        // meanwhile, so the future is polled through spinUntil and not waited for.
        auto future = std::async(std::launch::async, [&pair, path, body] {
            netns::Enter cameraSide(pair.b);
            httplib::Client client("10.88.0.1", 8615);
            client.set_connection_timeout(2);
            client.set_read_timeout(5);
            const auto res = client.Post(path.c_str(), body, "text/xml");
            // A request that fails gives a text which none of the searches below can match, so it
            // shows up as a failed expectation.
            return res ? res->body : std::string("no answer");
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    };

    // Entered before the camera object is made and held to the end of the test, so that the
    // camera's sockets open on the host's side.
    netns::Enter host(pair.a);
    ASSERT_TRUE(host.entered());
    auto service = std::make_shared<testsupport::SimulatorService>(QStringLiteral("10.88.0.2"), quint16(LegacyPowerShotObjectProtocol::port));
    service->legacyPowerShot = true;
    service->modelValue = QStringLiteral("Canon PowerShot SX730 HS");
    service->clientNameValue = QStringLiteral("Booth");
    const auto camera = RVEOSCamera::create(service);
    std::optional<std::optional<platform::Error>> connected;
    camera->connectWithAuthenticationRequestCallback([](const auto&) {}, [] {},
                                                     [&](const auto& e, const auto&) { connected = e; });
    // The camera's side of the handshake: its use case, what it can do, its card.
    EXPECT_NE(cameraPosts("/CameraConnectedMobile/UsecaseStatus", "").find("<Status>Run</Status>"), std::string::npos);
    // Remote capture is off and pulling is on, which leaves file access as the only category
    // expected after connecting.
    cameraPosts("/CameraConnectedMobile/CapabilityInfo",
                "<c><RemoteCapture_Operating>FALSE</RemoteCapture_Operating><Pull_Operating>TRUE</Pull_Operating></c>");
    cameraPosts("/CameraConnectedMobile/CameraInfo", "<i><CardProtect>TRUE</CardProtect></i>");
    // Telling the capabilities and the card is not enough. The connection may complete only after
    // the next status request, which the host answers with Stop.
    EXPECT_FALSE(connected.has_value());
    EXPECT_NE(cameraPosts("/CameraConnectedMobile/UsecaseStatus", "").find("<Status>Stop</Status>"), std::string::npos);
    // The wait is longer than the others because the rest of the handshake still runs: the host
    // switches the camera to file access over HTTP.
    ASSERT_TRUE(testsupport::spinUntil([&] { return connected.has_value(); }, 15000));
    ASSERT_FALSE(*connected) << (*connected)->code;
    EXPECT_EQ(camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::FilesystemAccess);
    // One switch so far: file access was turned on once, and nothing was stopped.
    EXPECT_EQ(card->switchesSoFar(), QStringList{"ObjectPull:Run"});

    ASSERT_EQ(camera->storageDevices().size(), 1);
    const auto storage = std::dynamic_pointer_cast<LegacyPowerShotFileStorage>(camera->storageDevices().first());
    ASSERT_TRUE(storage);
    EXPECT_FALSE(storage->allowsWrite());  // the card is protected
    QStringList notes;
    // Added before the first load, so that the empty list below shows that the load told nothing
    // and not that nobody listened.
    storage->addFileSystemObserver([&](TWLFileStorage&, const auto&, TWLFileSystemModificationOperation op, const auto& items) {
        QStringList ids;
        for (const auto& i : items) ids << i->handle().toString();
        notes << QStringLiteral("%1:%2").arg(rawValue(op)).arg(ids.join(','));
    });
    const auto folder = storage->imagesDirectory();
    std::optional<std::optional<platform::Error>> loaded;
    folder->loadChildren([&](const auto& e) { loaded = e; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return loaded.has_value(); }));
    ASSERT_FALSE(*loaded);
    ASSERT_EQ(folder->children()->size(), 2);
    EXPECT_TRUE(notes.isEmpty()) << notes.join(' ').toStdString();

    // A file streams from the card through the camera's address.
    const auto a = std::dynamic_pointer_cast<LegacyPowerShotFileSystemItem>(folder->children()->first());
    ASSERT_TRUE(a);
    std::optional<std::optional<platform::Error>> described;
    // The metadata comes first because the stream checks the answers against the item's size and
    // refuses with 1008 without it.
    a->loadMetadata([&](const auto& e) { described = e; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return described.has_value(); }));
    ASSERT_FALSE(*described);
    const Streamed whole = streamWhole(*a);
    EXPECT_EQ(whole.outcome, "ok");
    EXPECT_EQ(whole.data, card->objects[0].data);

    // The storage's update reloads the listing while the camera is in file access, and tells the changes.
    card->set({jpegObject("B", 2, "CR2+JPG"), jpegObject("C", 3)});
    // The update has no completion to wait for, so the two notes are what shows that it is done.
    storage->updateLoadedChildren();
    ASSERT_TRUE(testsupport::spinUntil([&] { return notes.size() == 2; }));
    // C is told as added before A is told as removed. B is in both listings and is not mentioned.
    EXPECT_EQ(notes, (QStringList{"1:C", "2:A"}));

    // Disconnecting stops file access and tells the camera; the storage goes.
    std::optional<std::optional<platform::Error>> disconnected;
    camera->disconnect([&](const auto& e) { disconnected = e; }, platform::DispatchQueue::main());
    ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected.has_value(); }));
    EXPECT_FALSE(*disconnected);
    // The order matters: file access is stopped before the disconnect is announced, as the camera
    // is still listening at that point.
    EXPECT_EQ(card->switchesSoFar(), (QStringList{"ObjectPull:Run", "ObjectPull:Stop", "Disconnect:Run"}));
    // The camera no longer lists the storage, although this test still holds a pointer to it.
    EXPECT_TRUE(camera->storageDevices().isEmpty());
    EXPECT_FALSE(camera->connected());
}

}  // namespace
