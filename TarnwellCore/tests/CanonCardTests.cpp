// The EOS card against the Canon simulator: object records in the three
// layouts, listings and ratings, folders kept current from object events,
// rating and deletion, and every read of a file by partial transfers.

#include "CanonTestSupport.h"
#include "ImageFixtures.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileSystemRootFolderItem.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLPTPIPTransport.h"
#include "TarnwellCore/UtilityHelpers/ImagePropertyKeys.h"
#include "TarnwellCore/UtilityHelpers/TWLRAWImageDescription.h"
#include "TestCamera.h"
#include "testsupport/canon/CanonShotFiles.h"
#include "testsupport/ptpip/PTPIPBytes.h"

#include <QImage>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using canontest::CanonCameraFixture;
using Sim = testsupport::CanonCameraSimulator;
using Obj = Sim::CardObject;

namespace {

// The same value must come back from the parsers as the storage of each record and as the first
// parameter of the ratings request, so it has to match what the simulator writes into its records.
constexpr quint32 storageId = 0x00010001;
constexpr quint32 folderHandle = 0x00100000;

// Turns an error into text so that a failed comparison prints the number. The error domain is left
// out: two errors with equal codes from different domains compare as equal here. Tests that need
// more than the code look at the error itself.
QString code(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : QStringLiteral("ok"); }
// The code of the error a Canon response code becomes.
QString canonCode(quint32 response) {
    // Goes through the library's own mapping, so the tests name the response the camera gives and
    // don't repeat the number the library derives from it.
    return code(TWLError::errorWithCameraResponseCode(response, TWLErrorCameraDomain::Canon));
}

// Makes a card object inside the test folder. Its date, 1700000000 seconds, is 2023-11-14 22:13:20
// UTC, which several tests spell out, so a change here breaks their expectations. Tests that need
// another size, rating or attribute set it on the returned object before it goes onto the card.
Obj file(quint32 handle, const QString& name, QByteArray data, quint16 format = 0x3801) {
    Obj o;
    o.handle = handle;
    o.parent = folderHandle;
    o.name = name;
    o.format = format;
    o.data = std::move(data);
    o.date = 1700000000;
    return o;
}

QByteArray bytes(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    // The i / 251 term shifts the pattern slowly, so blocks of 256 bytes differ from their
    // neighbours: byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1. The second mebibyte starts with
    // 4177 & 0xFF = 81 instead of 0, so a chunk delivered twice or out of order shows up when the
    // data is compared.
    for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

// The raw record of a listing without its length word (legacy layouts).
QByteArray rawRecord(const Obj& o, quint16 layout) {
    const QByteArray r = Sim::objectRecord(o, layout);
    // Offsets in the modern layout count from the length word, so that record must keep it: the
    // byte with the name's length is at offset 44. In the legacy layouts offsets count from the
    // handle, so the first four bytes go.
    return layout == 0x917A ? r : r.mid(4);
}

// Brings a test to the point where the folder's children are loaded, then offers lookups and
// transfers on them. Completions run on the main queue and time moves only when a test advances
// it, so a test must both spin the queue and advance the clock for delayed steps to happen.
class CanonCardTest : public CanonCameraFixture {
protected:
    // Connects a camera whose card holds the folder 100CANON with `files`.
    void connectWithCard(const QList<Obj>& files, Sim::Profile profile = Sim::Profile::eosR6()) {
        start(profile);
        Obj folder;
        folder.handle = folderHandle;
        folder.format = 0x3001;
        folder.name = QStringLiteral("100CANON");
        // The folder goes in without a parent being set, which puts it into the root: the root
        // then has exactly one child, although the files are on the card too.
        sim->addObject(folder);
        for (const Obj& o : files) sim->addObject(o);
        // Objects are on the card before the connection, so the first listings already contain
        // them. The ASSERT macros need a function that returns void, which is why the results go
        // into the members storage and folderItem instead of a return value.
        ASSERT_EQ(code(connect()->error), "ok");
        ASSERT_EQ(camera->storageDevices().size(), 1);
        storage = std::dynamic_pointer_cast<RVEOSFileStorage>(camera->storageDevices().first());
        ASSERT_TRUE(storage);
        auto root = storage->eosRootDirectory();
        // Listings are loaded level by level: the root has to be loaded before its folder item
        // exists, and the folder has its own request further down.
        ASSERT_EQ(code(run([&](TWLErrorCompletion c) { root->loadChildren(c); })), "ok");
        ASSERT_EQ(root->eosChildren().size(), 1);
        folderItem = std::dynamic_pointer_cast<RVEOSFileSystemFolderItem>(root->eosChildren().first());
        ASSERT_TRUE(folderItem);
        ASSERT_EQ(code(run([&](TWLErrorCompletion c) { folderItem->loadChildren(c); })), "ok");
    }
    // Compares names with case and returns null for a name that isn't listed, so tests also use it
    // to check whether an item is present. It reads the current children each time, so it reflects
    // events handled since the last call.
    std::shared_ptr<RVEOSFileSystemItem> child(const QString& name) const {
        for (const auto& c : folderItem->eosChildren())
            if (c->name() == name) return c;
        return nullptr;
    }
    QStringList names() const {
        QStringList list;
        for (const auto& c : folderItem->eosChildren()) list << c->name();
        return list;
    }
    // Polls once and waits until the camera handled `records` more records.
    void poll(int records) { pollEvents(records); }

    // Collects what a transfer delivers. The sizes are kept apart from the joined data because the
    // tests check both how the file was cut and what it contained.
    struct Stream {
        QList<qsizetype> chunks;
        QByteArray data;
        bool done = false;
        std::optional<platform::Error> error;
        QVariant context;
        std::shared_ptr<platform::Progress> progress;
    };
    // Starts a transfer and returns at once; the caller has to spin until done is set. The
    // callbacks hold the record by shared pointer, so a late callback still has something to write
    // to after the test has dropped its own. A stopAfter of -1 equals no count of chunks, so such
    // a stream is never cancelled.
    std::shared_ptr<Stream> stream(const std::shared_ptr<RVEOSFileSystemItem>& item, int stopAfter = -1) {
        auto s = std::make_shared<Stream>();
        const auto main = platform::DispatchQueue::main();
        s->progress = item->streamItemWithPreflightBlock(
            [](TWLFileSystemItem&) { return QVariant(QStringLiteral("context")); }, main,
            [s, stopAfter](TWLFileSystemItem&, const QByteArray& chunk, const QVariant&) {
                // The chunk is recorded before the count is compared, so with stopAfter 1 the
                // first chunk is kept and the answer to it is already Cancel.
                s->chunks << chunk.size();
                s->data += chunk;
                return s->chunks.size() == stopAfter ? TWLFileStreamInstruction::Cancel : TWLFileStreamInstruction::Continue;
            },
            main,
            [s](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QVariant& context) {
                s->error = e;
                s->context = context;
                s->done = true;
            },
            main);
        return s;
    }
    // Lets a transfer close with `closing` (the `count`th such request) and complete 0.1 s later.
    void finish(const std::shared_ptr<Stream>& s, uint16_t closing, int count = 1) {
        // The count covers the whole test, not this transfer: the second transfer of a test that
        // closes with the same request must pass 2. With 1 the condition would already hold from
        // the first transfer, and the clock would move before this one had closed.
        afterRequests(closing, count, RVEOSFileSystemItem::closingDelay);
        ASSERT_TRUE(testsupport::spinUntil([&] { return s->done; }));
    }

    // Streams a file whose first read is never answered, ends the connection with `end`,
    // expects the stream's error (any error when `expected` is empty), connects again
    // and streams the file whole.
    void endedThenAnother(const std::function<void()>& end, const QString& expected) {
        // Three mebibytes need several reads, so the transfer still has work left when the
        // connection ends.
        const QByteArray data = bytes(3 * 1024 * 1024);
        connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), data)});
        // The simulator still counts a silent request but doesn't answer it. Waiting for the count
        // of 1 makes sure that the read is on its way before the connection ends, so the test
        // covers a running transfer and not one that hasn't begun.
        sim->setSilent(0x9174);
        auto s = stream(child("IMG_0001.JPG"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x9174) == 1; }));
        end();
        // Lets the work queued by the end of the connection run first, so that the delayed
        // completion is already scheduled when the clock moves by closingDelay.
        ASSERT_TRUE(testsupport::drainMainQueue());
        advance(RVEOSFileSystemItem::closingDelay);
        ASSERT_TRUE(testsupport::spinUntil([&] { return s->done; }));
        if (expected.isEmpty())
            EXPECT_NE(code(s->error), "ok");
        else
            EXPECT_EQ(code(s->error), expected);
        EXPECT_TRUE(s->chunks.isEmpty());

        // Answers must be on again before the second transfer, or its first read would hang like
        // the one before.
        sim->setSilent(0x9174, false);
        ASSERT_EQ(code(connect()->error), "ok");
        ASSERT_EQ(camera->storageDevices().size(), 1);
        // The new connection brings its own storage and items, so both listings are loaded again.
        // child() looks in folderItem, which therefore has to be replaced; the member storage
        // still refers to the first connection.
        auto root = std::dynamic_pointer_cast<RVEOSFileStorage>(camera->storageDevices().first())->eosRootDirectory();
        ASSERT_EQ(code(run([&](TWLErrorCompletion c) { root->loadChildren(c); })), "ok");
        // value(0) gives a null pointer for an empty list, so a missing folder fails at the check
        // below instead of reading past the list.
        folderItem = std::dynamic_pointer_cast<RVEOSFileSystemFolderItem>(root->eosChildren().value(0));
        ASSERT_TRUE(folderItem);
        ASSERT_EQ(code(run([&](TWLErrorCompletion c) { folderItem->loadChildren(c); })), "ok");
        auto again = stream(child("IMG_0001.JPG"));
        finish(again, 0x9117);
        EXPECT_EQ(code(again->error), "ok");
        EXPECT_EQ(again->data, data);
    }

    std::shared_ptr<RVEOSFileStorage> storage;
    std::shared_ptr<RVEOSFileSystemFolderItem> folderItem;
};

// ---- Records

TEST(CanonObjectInfo, TheThreeLayoutsGiveOneRecord) {
    Obj o = file(0x00100001, QStringLiteral("IMG_0001.CR3"), QByteArray(), 0xB108);
    // The object has no data, so the size read back can come only from this listed size.
    o.listedSize = 123456789;
    o.attributes = 1;
    // One object is written in each layout and must give the same fields, so code behind the
    // parser doesn't need to know which layout a camera uses. The trace names the layout in a
    // failure.
    for (quint16 layout : {0x9109, 0x9173, 0x917A}) {
        SCOPED_TRACE(layout);
        const auto entry = RVEOSObjectInfo::parseRawObjectInfo(rawRecord(o, layout), EOSObjectInfoLayout(layout));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->record.handle(), 0x00100001u);
        EXPECT_EQ(entry->record.storageId(), storageId);
        EXPECT_EQ(entry->record.format(), 0xB108);
        EXPECT_EQ(entry->record.size(), 123456789u);
        EXPECT_EQ(entry->record.parent(), folderHandle);
        EXPECT_TRUE(entry->record.isProtected());
        EXPECT_EQ(entry->name, QStringLiteral("IMG_0001.CR3"));
        ASSERT_TRUE(entry->date);
        EXPECT_EQ(*entry->date, QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc()));
    }
}

TEST(CanonObjectInfo, ShortRecordsNamesAndDates) {
    Obj o = file(1, QStringLiteral("A.JPG"), QByteArray(10, 'x'));
    // Legacy: 36 bytes make nothing; 37 whose name fills the rest have no date.
    QByteArray legacy = rawRecord(o, 0x9109);
    EXPECT_FALSE(RVEOSObjectInfo::parseRawObjectInfo(legacy.left(36), EOSObjectInfoLayout::Legacy));
    // The name starts at offset 32 and here fills the record to its end, without a terminator or
    // date word: 32 + 5 = 37 bytes. The parser has to take the end of the bytes as the end of the
    // name.
    QByteArray filled = legacy.left(32) + QByteArray("ABCDE");
    auto entry = RVEOSObjectInfo::parseRawObjectInfo(filled, EOSObjectInfoLayout::Legacy);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QStringLiteral("ABCDE"));
    EXPECT_FALSE(entry->date);
    // Legacy 64-bit with the date word 0: no date.
    o.date = 0;
    entry = RVEOSObjectInfo::parseRawObjectInfo(rawRecord(o, 0x9173), EOSObjectInfoLayout::Legacy64Bit);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->date);
    // Modern with n = 0: the empty name; shorter than 45 + 2n: nothing.
    o.name.clear();
    QByteArray modern = rawRecord(o, 0x917A);
    // Byte 44 holds the number of two-byte characters in the name. With 0 the required length is
    // 45 + 2 * 0 = 45, exactly what is passed, so this is the shortest modern record that is
    // accepted.
    modern[44] = 0;
    entry = RVEOSObjectInfo::parseRawObjectInfo(modern.left(45), EOSObjectInfoLayout::Modern);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QString());
    // Five characters require 45 + 2 * 5 = 55 bytes and the record is cut to at most 50, so the
    // whole record is refused and not returned with a shortened name.
    modern[44] = 5;
    EXPECT_FALSE(RVEOSObjectInfo::parseRawObjectInfo(modern.left(50), EOSObjectInfoLayout::Modern));
}

// A folder listing (0x9109) as EOS bodies send it: 56-byte records, the
// name in a field of 16 zero-padded bytes, the date in the last word.
TEST(CanonObjectInfo, BodiesFixedLengthListingRecords) {
    using namespace testsupport::ptpip;
    // The three rows cover a name of 12 characters and one of 9, a date of 0, and different
    // formats and sizes, so an offset that depends on the length of the name would show.
    const struct {
        quint32 handle;
        quint16 format;
        quint32 size;
        const char* name;
        quint32 date;
    } files[] = {{0x00100001, 0x3801, 6543210, "IMG_0001.JPG", 1700000000},
                 {0x00100002, 0xB108, 29000000, "IMG_0002.CR3", 0},
                 {0x00100003, 0x300D, 1, "MVI_3.MOV", 1700000060}};
    QByteArray payload;
    appendU32(payload, 3);
    for (const auto& f : files) {
        // The length counts its own word: 4 bytes for it, 8 words or 32 bytes up to the name, 16
        // for the name and 4 for the date make 56. A new field in this loop has to be added to
        // that sum.
        appendU32(payload, 56);
        appendU32(payload, f.handle);
        appendU32(payload, storageId);
        appendU32(payload, f.format);
        appendU32(payload, 0x10);
        appendU32(payload, 0);
        appendU32(payload, f.size);
        appendU32(payload, folderHandle);
        appendU32(payload, 0);
        // The padding keeps the date at offset 52 whatever the name: "IMG_0001.JPG" gets 4 zero
        // bytes and "MVI_3.MOV" gets 7. A name over 16 bytes would not be cut, and the record
        // would outgrow its stated 56 bytes.
        payload.append(QByteArray(f.name).leftJustified(16, '\0'));
        appendU32(payload, f.date);
    }
    const auto entries = RVEOSObjectInfo::entriesInPayload(payload, EOSObjectInfoLayout::Legacy);
    ASSERT_EQ(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_TRUE(entries[i]);
        EXPECT_EQ(entries[i]->record.handle(), files[i].handle);
        EXPECT_EQ(entries[i]->record.format(), files[i].format);
        EXPECT_EQ(entries[i]->record.size(), files[i].size);
        EXPECT_EQ(entries[i]->record.parent(), folderHandle);
        EXPECT_EQ(entries[i]->name, QLatin1String(files[i].name));
        // A date word of 0 means that there is no date, not the first second of 1970.
        EXPECT_EQ(entries[i]->date.has_value(), files[i].date != 0);
    }
    EXPECT_EQ(*entries[0]->date, QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
    // The simulator's records are the bodies' form.
    const Obj o = file(0x00100001, QStringLiteral("IMG_0001.JPG"), QByteArray(10, 'x'));
    EXPECT_EQ(Sim::objectRecord(o, 0x9109).size(), 56);
}

TEST(CanonObjectInfo, PayloadWalksEndWhereTheBytesEnd) {
    using namespace testsupport::ptpip;
    const Obj a = file(1, QStringLiteral("A.JPG"), QByteArray(3, 'a')), b = file(2, QStringLiteral("B.JPG"), QByteArray(3, 'b'));
    // A legacy record whose length word is 4 is skipped; the next starts 4 bytes later.
    QByteArray payload;
    appendU32(payload, 3);
    // The length includes its own word, so 4 is a record with nothing in it. It still takes a
    // place in the result, as an empty entry, which is why the two files are at positions 1 and 2
    // and the list has the 3 entries that the count announces.
    appendU32(payload, 4);
    payload += Sim::objectRecord(a, 0x9109) + Sim::objectRecord(b, 0x9109);
    auto entries = RVEOSObjectInfo::entriesInPayload(payload, EOSObjectInfoLayout::Legacy);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_FALSE(entries[0]);
    EXPECT_EQ(entries[2]->name, QStringLiteral("B.JPG"));
    // Counts beyond the records, lengths of 0 or past the end stop the walk.
    const struct {
        const char* what;
        QByteArray payload;
        qsizetype entries;
    } cases[] = {
        {"count larger than the records", QByteArray::fromHex("ff000000") + Sim::objectRecord(a, 0x9109), 1},
        {"length 0", QByteArray::fromHex("0200000000000000") + Sim::objectRecord(a, 0x9109), 0},
        {"record past the end", QByteArray::fromHex("01000000") + Sim::objectRecord(a, 0x9109).chopped(1), 0},
        {"three bytes after the count", QByteArray::fromHex("01000000aabbcc"), 0},
    };
    // In the first case the count reads as 255 and the one whole record is kept. In the second the
    // length 0 would never move the walk forward, so it ends before the valid record behind it. In
    // the third 55 bytes remain where the record claims 56. In the last, three bytes are too few
    // for a length word.
    for (const auto& c : cases) EXPECT_EQ(RVEOSObjectInfo::entriesInPayload(c.payload, EOSObjectInfoLayout::Legacy).size(), c.entries) << c.what;
    // The second record is cut to 44 bytes, one short of the byte that holds the length of its
    // name. The walk ends there and keeps the first record.
    QByteArray modern = QByteArray::fromHex("02000000") + Sim::objectRecord(a, 0x917A) + Sim::objectRecord(b, 0x917A).left(44);
    EXPECT_EQ(RVEOSObjectInfo::entriesInPayload(modern, EOSObjectInfoLayout::Modern).size(), 1);
}

TEST(CanonObjectInfo, RatingWalks) {
    using namespace testsupport::ptpip;
    // Six words make 24 bytes: the record's length, the handle, a zero, and one entry of 12 bytes.
    // The entry's length covers its own word, the word 1 and the rating.
    auto record = [](quint32 handle, quint32 rating) {
        QByteArray r;
        for (quint32 v : {24u, handle, 0u, 12u, 1u, rating}) appendU32(r, v);
        return r;
    };
    // This record ends after its third word and has no room for an entry. Handle 7 must therefore
    // be missing from the result, while the walk goes on to the records of handles 1 and 2.
    QByteArray twelve;
    for (quint32 v : {12u, 7u, 0u}) appendU32(twelve, v);
    QByteArray payload = QByteArray::fromHex("03000000") + twelve + record(1, 4) + record(2, 5);
    auto ratings = RVEOSObjectInfo::ratingsInPayload(payload);
    ASSERT_TRUE(ratings);
    EXPECT_EQ(*ratings, (QHash<quint32, qint64>{{1, 4}, {2, 5}}));
    // A record length of 0 ends the walk; so does an entry length of 0.
    ratings = RVEOSObjectInfo::ratingsInPayload(QByteArray::fromHex("0200000000000000") + record(1, 4));
    // A walk that stops early still gives a result, here an empty one. That differs from no
    // result, which the two-byte payload at the end gives because it can't even hold the count.
    EXPECT_TRUE(ratings && ratings->isEmpty());
    QByteArray zeroEntry;
    // The record is long enough for a rating of 3, but its entry claims a length of 0. Stepping by
    // that length would stay on the same entry forever, so the walk ends and the 3 is not taken.
    for (quint32 v : {24u, 9u, 0u, 0u, 1u, 3u}) appendU32(zeroEntry, v);
    ratings = RVEOSObjectInfo::ratingsInPayload(QByteArray::fromHex("01000000") + zeroEntry);
    EXPECT_TRUE(ratings && ratings->isEmpty());
    EXPECT_FALSE(RVEOSObjectInfo::ratingsInPayload(QByteArray::fromHex("0100")));
}

TEST(CanonStorageRegistry, TwoCamerasWithEqualStorageIdsKeepTheirOwn) {
    // Both cameras use the same storage ID, so a lookup by ID alone would mix up their cards. The
    // camera is part of the key.
    auto first = std::make_shared<testcam::StateCamera>(), second = std::make_shared<testcam::StateCamera>();
    const QByteArray info = Sim::storageInfoDataset(1 << 30, QStringLiteral("SD"));
    auto a = RVEOSFileStorage::create(info, storageId, TWLStorageSlot::Slot1, first, nullptr);
    auto b = RVEOSFileStorage::create(info, storageId, TWLStorageSlot::Slot1, second, nullptr);
    EXPECT_EQ(RVEOSFileStorage::existingFileStorageWithID(first.get(), storageId), a);
    EXPECT_EQ(RVEOSFileStorage::existingFileStorageWithID(second.get(), storageId), b);
    // Dropping the last shared pointer is enough to make the lookup come back empty: the registry
    // finds storages but doesn't keep them alive, so whoever creates one has to hold it.
    b.reset();
    EXPECT_FALSE(RVEOSFileStorage::existingFileStorageWithID(second.get(), storageId));
    EXPECT_EQ(a->eosRootDirectory()->name(), "SD");
    EXPECT_EQ(a->eosRootDirectory()->handle().toUInt(), 0xFFFFFFFFu);
}

// A StorageInfo dataset; a string of none is sent with a count of 0, an
// empty one with a count of 1 (its terminator alone).
QByteArray storageInfo(uint64_t capacity, const std::optional<QString>& description, const std::optional<QString>& label) {
    using namespace testsupport::ptpip;
    QByteArray b;
    appendU16(b, 4);
    appendU16(b, 3);
    appendU16(b, 0);
    appendU64(b, capacity);
    appendU64(b, capacity / 2);
    appendU32(b, 0xFFFFFFFF);
    // The order is fixed: the description comes first and the label second.
    for (const auto& text : {description, label}) {
        if (!text) {
            b.append(char(0));
            continue;
        }
        // The count includes the terminator, so "SD1" is sent as 4 followed by four two-byte
        // characters, the last being 0. It is a single byte, which limits the text to 254
        // characters.
        b.append(char(text->size() + 1));
        for (QChar c : *text) appendU16(b, c.unicode());
        appendU16(b, 0);
    }
    return b;
}

TEST(CanonStorage, DisplayNameAndDescription) {
    const struct {
        // The display name is the label if it has any characters, else the description, else
        // empty. A missing label and an empty one lead to the same display name but differ in the
        // text: the missing one prints as (null), the empty one as nothing. Megabytes are decimal
        // here: 64054362112 / 1000000 = 64054.362112.
        std::optional<QString> description, label;
        QString displayName, text;
    } cases[] = {
        {"SD1", std::nullopt, "SD1", "RVEOSFileStorage: Description: SD1, Label: (null), Capacity: 64054.362112 MB"},
        {"SD1", "", "", "RVEOSFileStorage: Description: SD1, Label: , Capacity: 64054.362112 MB"},
        {"SD1", "PARTY", "PARTY", "RVEOSFileStorage: Description: SD1, Label: PARTY, Capacity: 64054.362112 MB"},
        {std::nullopt, std::nullopt, "", "RVEOSFileStorage: Description: (null), Label: (null), Capacity: 64054.362112 MB"},
    };
    auto camera = std::make_shared<testcam::StateCamera>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto storage = RVEOSFileStorage::create(storageInfo(64054362112ull, c.description, c.label), storageId, TWLStorageSlot::Slot1, camera, nullptr);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->displayName(), c.displayName);
        EXPECT_EQ(storage->eosRootDirectory()->name(), c.displayName);
        EXPECT_EQ(storage->description(), c.text);
        EXPECT_EQ(storage->capacity(), 64054362112ull);
    }
    // Capacity in whole megabytes has no decimals.
    EXPECT_EQ(RVEOSFileStorage::create(storageInfo(2000000, "SD", std::nullopt), storageId, TWLStorageSlot::Slot1, camera, nullptr)->description(),
              "RVEOSFileStorage: Description: SD, Label: (null), Capacity: 2 MB");
}

// ---- Listings and events

TEST_F(CanonCardTest, ListingsSortWithoutCaseKeepObjectsAndCarryRatings) {
    Obj a = file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(100));
    Obj b = file(0x00100002, QStringLiteral("img_0002.jpg"), bytes(100));
    b.rating = 4;
    Obj c = file(0x00100003, QStringLiteral("IMG_0003.CR3"), bytes(100), 0xB108);
    // The files are added in reverse, so the order below must come from sorting. A comparison with
    // case would put "img_0002.jpg" last, since small letters come after capitals.
    connectWithCard({c, b, a});
    EXPECT_EQ(names(), (QStringList{"IMG_0001.JPG", "img_0002.jpg", "IMG_0003.CR3"}));
    EXPECT_EQ(child("img_0002.jpg")->rating(), 4);
    EXPECT_EQ(child("IMG_0001.JPG")->dateCreated(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc()));
    EXPECT_EQ(child("IMG_0003.CR3")->ratingMutationType(), TWLFileSystemItemMutableRatingType::ZeroToFiveStars);
    // The root reads no ratings.
    EXPECT_EQ(sim->requestsOf(0x9135).size(), 1);
    EXPECT_EQ(sim->requestsOf(0x9135).first().params, (QList<uint32_t>{storageId, folderHandle, 3, 0x200000}));

    // Holds the item across a reload to check that an object still on the card keeps its item, so
    // references held elsewhere stay current. Meanwhile one file leaves and a new one arrives, and
    // the new one must be sorted to the front, not appended.
    const auto kept = child("IMG_0001.JPG");
    sim->removeObject(b.handle);
    sim->addObject(file(0x00100004, QStringLiteral("A_0004.JPG"), bytes(10)));
    ASSERT_EQ(code(run([&](TWLErrorCompletion c) { folderItem->loadChildren(c); })), "ok");
    EXPECT_EQ(names(), (QStringList{"A_0004.JPG", "IMG_0001.JPG", "IMG_0003.CR3"}));
    EXPECT_EQ(child("IMG_0001.JPG"), kept);
}

// A folder is no file: it has no rating, is not deleted as an item and
// streams nothing; the root is a folder made from no record.
TEST_F(CanonCardTest, AFolderRefusesFileWorkAndTheRootIsAFolderWithoutRecord) {
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(100))});
    // The camera's "invalid object handle" answer.
    const auto invalidHandle = [](const std::optional<platform::Error>& e) {
        const auto expected = TWLError::errorWithCameraResponseCode(0x2009, TWLErrorCameraDomain::Canon);
        // The code alone doesn't show which response it was made from, so the response in the
        // error's details is compared as well.
        return e && e->code == expected.code &&
               e->userInfo.value(QString::fromLatin1(TWLPTPResponseCodeKey)).toInt() == 0x2009;
    };
    EXPECT_EQ(folderItem->ratingMutationType(), TWLFileSystemItemMutableRatingType::None);
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { folderItem->updateRatingTo(3, c); })), "1008");
    EXPECT_TRUE(invalidHandle(run([&](TWLErrorCompletion c) { folderItem->removeFromDevice(c); })));
    // A refused stream still behaves like a transfer to its caller: it returns a progress, runs
    // the preflight block and reports through the completion. The progress has 0 units and can't
    // be paused or cancelled.
    const auto s = stream(folderItem);
    ASSERT_TRUE(s->progress);
    EXPECT_EQ(s->progress->totalUnitCount(), 0);
    EXPECT_FALSE(s->progress->isCancellable());
    EXPECT_FALSE(s->progress->isPausable());
    EXPECT_EQ(s->progress->userInfo().value("kind").toString(), "file");
    ASSERT_TRUE(testsupport::spinUntil([&] { return s->done; }));
    EXPECT_TRUE(invalidHandle(s->error)) << code(s->error).toStdString();
    EXPECT_EQ(s->context, QVariant(QStringLiteral("context")));
    EXPECT_TRUE(s->chunks.isEmpty());

    const auto root = storage->eosRootDirectory();
    EXPECT_EQ(root->type(), 0x3001);
    EXPECT_EQ(root->objectHandle(), 0xFFFFFFFFu);
    // Stays false although the root's children were loaded by the setup: listing children doesn't
    // give the root a record of its own.
    EXPECT_FALSE(root->metadataLoaded());
    EXPECT_FALSE(root->parent());
}

TEST_F(CanonCardTest, ObjectEventsReachStoragesAndObservers) {
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(100))});
    QList<std::pair<TWLFileSystemModificationOperation, QStringList>> seen;
    // The observer captures locals by reference, so it must not be called after the test body
    // ends. It stores names instead of items, which keeps what was seen independent of later
    // renames.
    storage->addFileSystemObserver([&](TWLFileStorage&, const std::shared_ptr<TWLFileSystemFolderItem>& folder,
                                       TWLFileSystemModificationOperation op, const QList<std::shared_ptr<TWLFileSystemItem>>& items) {
        EXPECT_EQ(folder, folderItem);
        QStringList n;
        for (const auto& i : items) n << i->name();
        seen.append({op, n});
    });
    // Added in each layout, before the removal of the same batch.
    Obj two = file(0x00100002, QStringLiteral("IMG_0002.JPG"), bytes(10));
    Obj three = file(0x00100003, QStringLiteral("IMG_0003.JPG"), bytes(10));
    Obj four = file(0x00100004, QStringLiteral("IMG_0004.JPG"), bytes(10));
    QByteArray removed;
    testsupport::ptpip::appendU32(removed, 0x00100001);
    // The removal is first in the batch but must be seen last. Additions are reported one by one,
    // each with a single item, so the batch gives three additions and one removal: 4 calls.
    feed({Sim::eventRecord(0xC182, removed), Sim::objectEventRecord(two, 0xC181), Sim::objectEventRecord(three, 0xC1A7),
          Sim::objectEventRecord(four, 0xC1B6)});
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0], std::make_pair(TWLFileSystemModificationOperation::Added, QStringList{"IMG_0002.JPG"}));
    EXPECT_EQ(seen[1].second, QStringList{"IMG_0003.JPG"});
    EXPECT_EQ(seen[2].second, QStringList{"IMG_0004.JPG"});
    EXPECT_EQ(seen[3], std::make_pair(TWLFileSystemModificationOperation::Removed, QStringList{"IMG_0001.JPG"}));
    EXPECT_EQ(names(), (QStringList{"IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"}));
    EXPECT_EQ(child("IMG_0004.JPG")->dateCreated().toSecsSinceEpoch(), 1700000000);

    // An info change renames; an 11-byte removal record is skipped.
    two.name = QStringLiteral("RENAMED.JPG");
    // The rename reaches the existing item without a call to the observer, so the number of calls
    // stays at 4.
    feed({Sim::objectEventRecord(two, 0xC1B7), QByteArray::fromHex("0b00000082c1000001")});
    EXPECT_TRUE(child("RENAMED.JPG"));
    EXPECT_EQ(seen.size(), 4);

    // A modern name longer than its record drops the whole modern list.
    Obj five = file(0x00100005, QStringLiteral("IMG_0005.JPG"), bytes(10));
    QByteArray broken = Sim::objectEventRecord(five, 0xC1B6);
    // An event record has 8 bytes before the object's fields, and the length of the name is 40
    // bytes into them. That is offset 44 of a listing record less its 4-byte length word. Sixty
    // characters would need 120 bytes, far more than the record has.
    broken[8 + 40] = char(60);
    // The first record is whole and would add the file by itself. Its absence afterwards shows
    // that one bad record discards the good one in the same batch.
    feed({Sim::objectEventRecord(five, 0xC1B6), broken});
    EXPECT_FALSE(child("IMG_0005.JPG"));
}

TEST_F(CanonCardTest, RatingNineSendsFiveAndTheContentChangeConfirmsIt) {
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(100))});
    const auto item = child("IMG_0001.JPG");
    // The outer optional tells whether the completion has run and the inner one carries its error,
    // so "not finished yet" and "finished without error" stay apart.
    std::optional<std::optional<platform::Error>> result;
    // Ratings are limited to 0 to 5 before they are sent: 9 becomes 5 here, and -2 becomes 0
    // below.
    item->updateRatingTo(9, [&](const std::optional<platform::Error>& e) { result = e; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x9140) == 1; }));
    EXPECT_EQ(sim->requestsOf(0x9140).first().params, (QList<uint32_t>{0x00100001, 5}));
    roundTrip();
    poll(1);  // the camera's content-changed record
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(code(*result), "ok");
    EXPECT_EQ(item->rating(), 5);

    // Without a confirmation the change fails after one second; -2 sends 0.
    result.reset();
    // No poll follows this request, so the camera's record is not fetched and the change has
    // nothing to confirm it. An accepted request alone doesn't count as success.
    item->updateRatingTo(-2, [&](const std::optional<platform::Error>& e) { result = e; });
    afterRequests(0x9140, 2, RVEOSFileSystemItem::ratingTimeout);
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(code(*result), "1016");
    EXPECT_EQ(sim->requestsOf(0x9140).last().params.value(1), 0u);
}

TEST_F(CanonCardTest, DeletionCompletesAfterTheAnswerAndTheItemLeavesWithTheEvent) {
    Obj locked = file(0x00100002, QStringLiteral("LOCKED.JPG"), bytes(10));
    locked.attributes = 1;
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(100)), locked});
    EXPECT_EQ(code(run([&](TWLErrorCompletion c) { child("LOCKED.JPG")->removeFromDevice(c); })), canonCode(0x200D));

    std::optional<std::optional<platform::Error>> result;
    child("IMG_0001.JPG")->removeFromDevice([&](const std::optional<platform::Error>& e) { result = e; });
    afterRequests(0x9105, 1, RVEOSFileSystemItem::closingDelay);
    ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(code(*result), "ok");
    // Success of the deletion and the change of the listing are separate steps. The item stays in
    // its folder until the camera's own record is polled, so code that runs on completion may
    // still find it there.
    EXPECT_TRUE(child("IMG_0001.JPG"));
    poll(1);
    EXPECT_FALSE(child("IMG_0001.JPG"));
}

// ---- Transfers

TEST_F(CanonCardTest, AFileStreamsInMebibyteChunksAndClosesComplete) {
    const QByteArray data = bytes(2 * 1024 * 1024 + 512 * 1024);
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), data)});
    auto s = stream(child("IMG_0001.JPG"));
    finish(s, 0x9117);
    EXPECT_EQ(code(s->error), "ok");
    EXPECT_EQ(s->context.toString(), "context");
    EXPECT_EQ(s->chunks, (QList<qsizetype>{1048576, 1048576, 524288}));
    EXPECT_EQ(s->data, data);
    // The progress may reach its full count after the completion has run, so the test waits for it
    // instead of reading it once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return s->progress->completedUnitCount() == data.size(); }));
    // Reads of the 64-bit layout: 0x9174 each followed by 0x9132 with the same parameters.
    const auto reads = sim->requestsOf(0x9174);
    ASSERT_EQ(reads.size(), 3);
    // The third read starts at 2 * 1048576 = 2097152 and asks for the 524288 bytes that are left,
    // not for a full mebibyte.
    EXPECT_EQ(reads[2].params, (QList<uint32_t>{0x00100001, 2097152, 524288, 0, 0}));
    EXPECT_EQ(sim->requestsOf(0x9132).size(), 3);
    EXPECT_EQ(sim->requestCount(0x9118), 0);
}

TEST_F(CanonCardTest, AStopClosesWithCancelTransferAndNoError) {
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(3 * 1024 * 1024))});
    // The file has three chunks and the receiver stops after the first. A stop the receiver asked
    // for is no error, but the transfer has to be closed as cancelled, since the camera still
    // holds unread data.
    auto s = stream(child("IMG_0001.JPG"), 1);
    finish(s, 0x9118);
    EXPECT_EQ(code(s->error), "ok");
    EXPECT_EQ(s->chunks.size(), 1);
    EXPECT_EQ(sim->requestCount(0x9117), 0);
}

TEST_F(CanonCardTest, ADisconnectionEndsARunningTransferAndFreesTheQueue) {
    // The disconnection waits for the unanswered request's time-out.
    endedThenAnother([this] {
        std::optional<QString> disconnected;
        camera->disconnect([&](const auto& e) { disconnected = code(e); }, platform::DispatchQueue::main());
        ASSERT_TRUE(testsupport::drainMainQueue());
        // The read is unanswered and blocks the disconnection, so the clock must pass the whole
        // request time-out; one extra second puts it clearly beyond the limit.
        advance(TWLPTPIPTransport::defaultRequestTimeoutSeconds + 1);
        ASSERT_TRUE(testsupport::spinUntil([&] { return disconnected.has_value(); }));
        EXPECT_EQ(*disconnected, "ok");
    }, QStringLiteral("1014"));
}

TEST_F(CanonCardTest, ALostConnectionEndsARunningTransferAndFreesTheQueue) {
    endedThenAnother([this] {
        sim->dropConnections();
        // Waits until the camera object itself has noticed the loss, since the simulator drops its
        // side first.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !camera->connected(); }));
    }, QString());
}

TEST_F(CanonCardTest, FailedOrShortChunksEndWithTheirErrorNeverAsSuccess) {
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), bytes(3 * 1024 * 1024))});
    // The first read succeeds and the second is answered with an error, so one chunk has reached
    // the receiver when the transfer fails. The transfer then reports that response and closes as
    // cancelled.
    sim->failRead(2, 0x2002);
    auto s = stream(child("IMG_0001.JPG"));
    finish(s, 0x9118);
    EXPECT_EQ(code(s->error), canonCode(0x2002));
    EXPECT_EQ(s->chunks.size(), 1);

    // A read that returns fewer bytes than asked for is a failure even though the camera reported
    // none. Its bytes are not handed on, so the receiver can't mistake them for a full chunk.
    sim->shortenRead(1, 10);
    s = stream(child("IMG_0001.JPG"));
    finish(s, 0x9118, 2);
    EXPECT_EQ(code(s->error), "1011");
    EXPECT_TRUE(s->chunks.isEmpty());
    EXPECT_EQ(sim->requestCount(0x9117), 0);
}

TEST_F(CanonCardTest, ItemsOfFourGibibytesAreRefused) {
    Obj huge = file(0x00100001, QStringLiteral("MVI_0001.MP4"), bytes(16), 0xB982);
    // 1 << 32 is 4294967296, one more than 32 bits can hold. The listed size decides, not the 16
    // bytes of data, and the refusal comes before the first read. There is no closing request to
    // wait for, so the test spins for the completion alone.
    huge.listedSize = quint64(1) << 32;
    connectWithCard({huge});
    auto s = stream(child("MVI_0001.MP4"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return s->done; }));
    EXPECT_EQ(code(s->error), "1026");
    EXPECT_EQ(sim->requestCount(0x9174), 0);
}

TEST_F(CanonCardTest, TheLegacyLayoutReadsWithGetPartialObjectEx) {
    const QByteArray data = bytes(300000);
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), data)}, Sim::Profile::eos2000D());
    // One listing for the root and one for the folder, both in the legacy layout.
    EXPECT_EQ(sim->requestCount(0x9109), 2);
    auto s = stream(child("IMG_0001.JPG"));
    finish(s, 0x9117);
    EXPECT_EQ(s->data, data);
    ASSERT_EQ(sim->requestsOf(0x912C).size(), 1);
    // The file is below one mebibyte, so a single read covers it. This request has four
    // parameters, one fewer than the 64-bit read.
    EXPECT_EQ(sim->requestsOf(0x912C).first().params, (QList<uint32_t>{0x00100001, 0, 300000, 0}));
    EXPECT_EQ(sim->requestCount(0x9132), 1);
}

TEST_F(CanonCardTest, ThumbnailsReadTheFirst200KiB) {
    const QByteArray small = fixtures::jpeg(800, 600);
    QByteArray big = fixtures::jpeg(640, 480);
    // The picture stays decodable because the extra bytes come after its end. They push the file
    // past 204800 bytes, so its transfer stops before the end and closes as cancelled, while the
    // small file is read whole and closes as complete.
    big += bytes(1000000);
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), small), file(0x00100002, QStringLiteral("IMG_0002.JPG"), big)});
    for (const auto& [name, closing] : {std::pair{QStringLiteral("IMG_0001.JPG"), quint16(0x9117)},
                                        std::pair{QStringLiteral("IMG_0002.JPG"), quint16(0x9118)}}) {
        SCOPED_TRACE(name.toStdString());
        std::optional<std::pair<QString, QByteArray>> got;
        child(name)->fetchThumbnailWithPreflightBlock(
            [](TWLFileSystemItem&) { return true; },
            [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QByteArray& d) { got = {code(e), d}; });
        afterRequests(closing, 1, RVEOSFileSystemItem::closingDelay);
        ASSERT_TRUE(testsupport::spinUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->first, "ok");
        const QImage image = QImage::fromData(got->second);
        // The longer side is brought to 400 in both cases: 800 by 600 and 640 by 480 each become
        // 400 by 300.
        EXPECT_EQ(std::max(image.width(), image.height()), 400) << image.width();
        // The length asked for is the same for both files, even where the file itself is shorter.
        EXPECT_EQ(sim->requestsOf(0x9174).last().params.value(2), 204800u);
    }
}

TEST_F(CanonCardTest, AMovieHasNoEXIFAndNoPreview) {
    connectWithCard({file(0x00100001, QStringLiteral("MVI_0001.MOV"), bytes(1000), 0xB104)});
    const auto movie = child("MVI_0001.MOV");
    std::optional<QString> exif, preview;
    movie->fetchEXIFMetadataWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                               [&](TWLFileSystemItem&, const auto& e, const QVariantMap&) { exif = code(e); });
    movie->fetchPreviewWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                          [&](TWLFileSystemItem&, const auto& e, const QByteArray&) { preview = code(e); });
    // Both requests fail without the clock being advanced, so no transfer has to close first.
    ASSERT_TRUE(testsupport::spinUntil([&] { return exif && preview; }));
    EXPECT_EQ(*exif, "1016");
    EXPECT_EQ(*preview, "1007");
}

TEST_F(CanonCardTest, MoviesGiveTheirSizeRateAndDuration) {
    // Thirty frames at 30 a second and sixty at 60 both last 1.0 second. Rate and size differ
    // between the movies, so values carried over from the first would fail for the second.
    const QByteArray at30 = testsupport::mp4Movie(30, 30), at60 = testsupport::mp4Movie(60, 60, QSize(192, 108));
    ASSERT_FALSE(at30.isEmpty());
    ASSERT_FALSE(at60.isEmpty());
    connectWithCard({file(0x00100001, QStringLiteral("MVI_0001.MP4"), at30, 0xB982),
                     file(0x00100002, QStringLiteral("MVI_0002.MP4"), at60, 0xB982)});
    const struct {
        QString name;
        double fps;
        QSize size;
    } cases[] = {{"MVI_0001.MP4", 30, {160, 120}}, {"MVI_0002.MP4", 60, {192, 108}}};
    // Both movies close with the same request, so the expected count grows with each case: 1, then
    // 2.
    int closings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        std::optional<std::pair<QString, std::shared_ptr<TWLVideoMetadata>>> got;
        child(c.name)->fetchVideoMetadataWithPreflightBlock(
            [](TWLFileSystemItem&) { return true; },
            [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const std::shared_ptr<TWLVideoMetadata>& m) {
                got = {code(e), m};
            });
        afterRequests(0x9117, ++closings, RVEOSFileSystemItem::closingDelay);
        ASSERT_TRUE(testsupport::spinUntil([&] { return got.has_value(); }));
        ASSERT_EQ(got->first, "ok");
        ASSERT_TRUE(got->second);
        EXPECT_NEAR(got->second->frameRate(), c.fps, 0.01);
        EXPECT_EQ(got->second->frameSize(), c.size);
        EXPECT_NEAR(got->second->duration(), 1.0, 0.05);
        // The whole movie is smaller than the head that is read.
        EXPECT_EQ(sim->requestsOf(0x9174).last().params.value(2), RVEOSFileSystemItem::videoHeadLength);
    }
}

TEST_F(CanonCardTest, PreviewsOfJPEGHEIFCR2AndCR3) {
    const QByteArray jpeg = fixtures::jpeg(320, 240, Qt::blue);
    const QByteArray heic = testsupport::heicPicture(testsupport::markedPicture(QSize(256, 192)));
    ASSERT_FALSE(heic.isEmpty()) << "no HEVC encoder";
    // A CR2-like TIFF whose IFD0 is a JPEG after 300 KB of sensor bytes.
    const QByteArray embedded = fixtures::jpeg(640, 480);
    fixtures::Tiff t;
    t.header(8);
    // Tag 273 holds the offset of the embedded JPEG and 279 its length; they must match where the
    // bytes are put below. Tag 274 asks for a turned picture, but the expected size stays 640 by
    // 480, so width and height are not swapped.
    t.ifd(8, {{256, 3, 1, 640}, {257, 3, 1, 480}, {259, 3, 1, 6}, {273, 4, 1, 300000}, {274, 3, 1, 6},
              {279, 4, 1, uint32_t(embedded.size())}});
    t.putBytes(300000, embedded);
    // The JPEG lies within the first mebibyte, while these two million bytes make the file longer
    // than one chunk. The preview is therefore complete before the file is, and the transfer
    // closes as cancelled.
    t.putBytes(300000 + embedded.size(), bytes(2000000));
    // The file carries two pictures, and the expected size of 800 by 600 shows that the larger is
    // used as the preview. The three million bytes again leave most of the file unread.
    const auto cr3 = fixtures::makeCR3(fixtures::jpeg(160, 120), fixtures::jpeg(800, 600), bytes(3000000), "stco");
    connectWithCard({file(0x00100001, QStringLiteral("IMG_0001.JPG"), jpeg),
                     file(0x00100002, QStringLiteral("IMG_0002.CR2"), t.bytes, 0xB103),
                     file(0x00100003, QStringLiteral("IMG_0003.CR3"), cr3.bytes, 0xB108),
                     file(0x00100004, QStringLiteral("IMG_0004.HIF"), heic, 0xB10B)});
    const struct {
        QString name;
        quint16 closing;
        QSize size;
    } cases[] = {{"IMG_0001.JPG", 0x9117, {320, 240}},
                 {"IMG_0002.CR2", 0x9118, {640, 480}},
                 {"IMG_0003.CR3", 0x9118, {800, 600}},
                 {"IMG_0004.HIF", 0x9117, {256, 192}}};
    // Counts per closing request, index 0 for 0x9117 and index 1 for 0x9118. In the order of the
    // cases the expected counts are 1, 1, 2 and 2; the extra HEIF preview afterwards makes the
    // first one 3.
    int closings[2] = {0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        std::optional<std::pair<QString, QByteArray>> got;
        child(c.name)->fetchPreviewWithPreflightBlock(
            [](TWLFileSystemItem&) { return true; },
            [&](TWLFileSystemItem&, const std::optional<platform::Error>& e, const QByteArray& d) { got = {code(e), d}; });
        afterRequests(c.closing, ++closings[c.closing == 0x9118], RVEOSFileSystemItem::closingDelay);
        ASSERT_TRUE(testsupport::spinUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->first, "ok");
        const QImage image = QImage::fromData(got->second, "JPEG");
        EXPECT_EQ(image.size(), c.size);
    }
    // A HEIF preview is the picture as JPEG: the marked quarter is still red.
    std::optional<QByteArray> heifPreview;
    child("IMG_0004.HIF")->fetchPreviewWithPreflightBlock([](TWLFileSystemItem&) { return true; },
                                                         [&](TWLFileSystemItem&, const auto&, const QByteArray& d) { heifPreview = d; });
    afterRequests(0x9117, ++closings[0], RVEOSFileSystemItem::closingDelay);
    ASSERT_TRUE(testsupport::spinUntil([&] { return heifPreview.has_value(); }));
    const QImage heifImage = QImage::fromData(*heifPreview, "JPEG");
    ASSERT_FALSE(heifImage.isNull());
    // This pixel is an eighth of the way across and down, inside the mark. The limits below are
    // loose because the picture has been through HEIF and JPEG, which both change colours
    // slightly.
    const QColor mark = heifImage.pixelColor(32, 24);
    EXPECT_GT(mark.red(), 180);
    EXPECT_LT(mark.green(), 80);
    // Each preview stopped after the chunk that completed it: one read each.
    EXPECT_EQ(sim->requestsOf(0x9174).size(), 1 + 1 + 1 + 1 + 1);
}

}  // namespace
