// Session media files: identity, variants, the debug text, the upload copy
// (JPEG for stills, 24 fps cap for fast movies) and the deletion of their
// disk files once no living file names them.
#include "GuestSessionTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/media/MovieInfo.h"

#include <QSet>
#include <array>
#include <atomic>

using namespace tolva;
using namespace sessiontest;

namespace {

// Checks media files of a session from creation to the deletion of their disk files. The fixture
// builds file objects over a test directory, prepares their upload copies and waits for the
// answers, which may come from other threads. Deletion depends on two things, the number of living
// objects that name a path and a delay on the shared clock, so those tests drop pointers and then
// advance the clock. Because the deletion itself runs on a queue, they still poll the disk after
// moving time.
class FileTest : public SessionTest {
protected:
    // With empty bytes nothing is written and the object just names a path, so a test that needs
    // the disk file must create it first. The fractional size 4.9 by 3.2 is there to show
    // truncation to 4 by 3.
    GuestSessionFile::Ptr fileAt(const QString& name, MimeType type, const QByteArray& bytes = {}) {
        const QString path = bytes.isEmpty() ? dir.filePath(name) : writeFile(name, bytes);
        return GuestSessionFile::make(QUrl::fromLocalFile(path), QFileInfo(name).completeBaseName(), false,
                                      QSizeF(4.9, 3.2), type);
    }
    // Runs one preparation to its end and checks that it answers exactly once, on failure as well
    // as success. The counter is shared with the callback because a late answer may come after
    // this function has returned on a timeout.
    static void prepare(const GuestSessionFile::Ptr& f) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        f->prepareDataForUpload([calls] { ++*calls; });
        // A movie's exporter answers; once it is gone it cannot answer again.
        const std::weak_ptr<VideoExporter> exporter = f->exporter;
        // A file without an exporter gives an empty weak pointer, which counts as expired at once,
        // so for stills this waits for the answer alone.
        ASSERT_TRUE(testsupport::spinUntil([&] { return calls->load() == 1 && exporter.expired(); }, 120000));
        EXPECT_EQ(calls->load(), 1);
    }
    static void advance(double seconds) {
        platform::Clock::shared().advance(platform::seconds(seconds));
    }
    // Reads the process's thread count from the Linux status file; mid(8) skips the eight
    // characters of the label. The result is 0 where that file cannot be opened.
    static int threadCount() {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
        return 0;
    }
};

TEST_F(FileTest, IdentityIgnoresIdDateAndUploadCopy) {
    auto a = fileAt("a.jpg", MimeType::jpg);
    auto b = fileAt("a.jpg", MimeType::jpg);
    EXPECT_NE(a->id, b->id);
    // Ids are consecutive numbers held as text, so no other file may be made between a and b.
    EXPECT_EQ(a->id.toLongLong() + 1, b->id.toLongLong());
    EXPECT_EQ(a->width, 4);
    EXPECT_EQ(a->height, 3);
    // Date and upload address are changed on one side, and equality and hash must not notice.
    // Equal files need equal hashes for hashed containers to work.
    b->shutterDate = QDateTime::fromSecsSinceEpoch(5);
    b->setUploadUrl(QUrl::fromLocalFile(dir.filePath("other-upload.jpg")));
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(qHash(*a), qHash(*b));
    // Fields that take part: a change breaks equality (and the hash).
    const std::vector<std::function<void(GuestSessionFile&)>> changes = {
        [](GuestSessionFile& f) { f.assetId = "asset"; },
        [](GuestSessionFile& f) { f.uploadCreated = true; },
        [](GuestSessionFile& f) { f.templateId = "t"; },
        [](GuestSessionFile& f) { f.filter = ImageFilter::FilterType::filter2; },
        [](GuestSessionFile& f) { f.scene = DudidEzorurScene{"s", "t", std::nullopt}; },
        [](GuestSessionFile& f) { f.width = 9; },
        [this](GuestSessionFile& f) { f.setPortraitUrl(QUrl::fromLocalFile(dir.filePath("p.png"))); },
    };
    // A fresh file per change keeps the differences apart: c differs from a in one field, so a
    // failure index points at the field that was left out of the comparison or the hash.
    for (size_t i = 0; i < changes.size(); ++i) {
        auto c = fileAt("a.jpg", MimeType::jpg);
        changes[i](*c);
        EXPECT_FALSE(*a == *c) << i;
        EXPECT_NE(qHash(*a), qHash(*c)) << i;
    }
    // Neither NaN nor 1e300 fits an integer, and converting them directly is undefined in C++.
    // Both must come out as 0.
    a->setSize(QSizeF(std::nan(""), 1e300));
    EXPECT_EQ(a->width, 0);
    EXPECT_EQ(a->height, 0);
}

// A variant is a new object with its own id that still leads back to the first medium. Asking for
// a variant at the file's own address returns the same object.
TEST_F(FileTest, VariantsKeepTheFirstMediumAndTheDescriptionShowsNil) {
    auto f = fileAt("s_1.jpg", MimeType::jpg);
    EXPECT_EQ(f->description(), "GuestSessionFile " + f->id +
                                    ": url=s_1.jpg templateId=nil scene=nil filter=nil isCollage=false w=4 h=3 mimeType=jpg");
    EXPECT_EQ(f->variant(f->url), f);
    f->assetId = "A";
    f->uploadCreated = true;
    // The new address has another name, but filename stays s_1. Asset id, uploadCreated and
    // shutter date are carried over, while the address of the upload copy is not.
    auto v = f->variant(QUrl::fromLocalFile(dir.filePath("s_1-scened-b.jpg")));
    EXPECT_NE(v->id, f->id);
    EXPECT_EQ(v->filename, "s_1");
    EXPECT_EQ(v->variantOfUrl, f->url);
    EXPECT_EQ(v->assetId, QString("A"));
    EXPECT_TRUE(v->uploadCreated);
    EXPECT_EQ(v->shutterDate, f->shutterDate);
    EXPECT_FALSE(v->uploadUrl());
    // A variant of a variant names f and not v as its origin, so the chain never grows beyond one
    // step.
    auto vv = v->variant(QUrl::fromLocalFile(dir.filePath("s_1-filtered.jpg")));
    EXPECT_EQ(vv->variantOfUrl, f->url);

    v->scene = DudidEzorurScene{"scenes/beach.png", "t", std::nullopt};
    v->filter = ImageFilter::FilterType::filter3b;
    v->templateId = "T";
    // Replaces the asset lookup, so the scene beach.png is described by the name of its local
    // file, ab12.png. The lookup is shared by the process and is put back below.
    LocalAssetSeam::setLocalUrlLookup([](const QString&) { return std::optional(QUrl::fromLocalFile("/cache/ab12.png")); });
    EXPECT_TRUE(v->description().contains(" templateId=T scene=ab12.png filter=filter3b "));
    LocalAssetSeam::setLocalUrlLookup({});
}

TEST_F(FileTest, StillsArePreparedAsJpegBesideTheMediumOnce) {
    LogTail log;
    struct Case {
        QString name;
        MimeType type;
        QByteArray bytes;
    };
    std::vector<Case> cases = {{"p_1.png", MimeType::png, png(QSize(64, 48))},
                               {"j_1.jpg", MimeType::jpg, jpeg(QSize(64, 48))}};
    // HEIC encoding is not available on every platform, so the number of cases is 2 or 3 and the
    // log count below is taken from cases.size().
    if (platform::canEncodeHeic()) {
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        image.fill(Qt::cyan);
        cases.push_back({"h_1.heic", MimeType::heic, platform::encodeHeic(image, 0.9, false).value_or(QByteArray())});
    }
    for (const Case& c : cases) {
        auto f = fileAt(c.name, c.type, c.bytes);
        prepare(f);
        ASSERT_TRUE(f->uploadUrl()) << c.name.toStdString();
        const QString ext = QFileInfo(c.name).suffix();
        // The copy keeps the medium's extension although its content is JPEG: p_1.png gives
        // p_1-upload.png. The file's mimeType, and not the name, tells what the bytes are.
        EXPECT_EQ(f->uploadUrl()->toLocalFile(), dir.filePath(QFileInfo(c.name).completeBaseName() + "-upload." + ext));
        EXPECT_EQ(f->mimeType, MimeType::jpg);
        QFile upload(f->uploadUrl()->toLocalFile());
        ASSERT_TRUE(upload.open(QIODevice::ReadOnly));
        const QByteArray bytes = upload.readAll();
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8")) << c.name.toStdString();
        EXPECT_EQ(platform::encodedImageSize(bytes), QSize(64, 48));

        // A second call finds the copy and leaves the disk alone.
        QFile::remove(f->uploadUrl()->toLocalFile());
        prepare(f);
        EXPECT_FALSE(QFile::exists(f->uploadUrl()->toLocalFile()));
    }
    // Each case was prepared twice but encoded once, hence one line per case.
    EXPECT_EQ(log.count("prepareDataForUpload() enocding JPG with quality=0.8"), int(cases.size()));

    // Unreadable bytes: no copy, type unchanged, one error line.
    auto bad = fileAt("b_1.png", MimeType::png, QByteArray("nope"));
    // Failure is reported by the missing upload address; the callback still comes, or prepare
    // would time out.
    prepare(bad);
    EXPECT_FALSE(bad->uploadUrl());
    EXPECT_EQ(bad->mimeType, MimeType::png);
    EXPECT_EQ(log.count("prepareDataForUpload: ERROR could create JPG from png"), 1);
}

// Of the three rates 30 is reduced to 24, while 25 and 26 are left alone: being slightly over 24
// is not enough to be capped.
TEST_F(FileTest, FastMoviesAreExportedAt24FramesASecond) {
    LogTail log;
    struct Case {
        double fps;
        bool capped;
    };
    for (const Case c : {Case{30, true}, Case{25, false}, Case{26, false}}) {
        const QString name = QString("m%1.mp4").arg(int(c.fps));
        clip(name, int(c.fps), c.fps);
        auto f = fileAt(name, MimeType::mp4);
        prepare(f);
        ASSERT_TRUE(f->uploadUrl()) << c.fps;
        EXPECT_FALSE(f->exporter);
        EXPECT_EQ(f->mimeType, MimeType::mp4);
        EXPECT_TRUE(f->uploadUrl()->fileName().endsWith("-upload.mp4"));
        const auto frames = testsupport::readFrames(f->uploadUrl()->toLocalFile());
        ASSERT_GE(frames.size(), 2u);
        // The span between first and last time lacks the duration of the last frame, so one frame
        // length is added. With 24 frames at 24 a second, 23/24 plus 1/24 gives one second and a
        // rate of 24.
        const double rate = double(frames.size()) / (frames.back().time - frames.front().time + 1.0 / (c.capped ? 24 : c.fps));
        EXPECT_NEAR(rate, c.capped ? 24.0 : c.fps, 1.0) << c.fps;
    }
    EXPECT_EQ(log.count("GuestSessionFile: reducing FPS from 30 on final export"), 1);
    // The shorter text would match a reduction from any rate, so a total of 1 shows that 25 and 26
    // logged none.
    EXPECT_EQ(log.count("reducing FPS"), 1);

    auto broken = fileAt("x.mp4", MimeType::mp4, QByteArray("not a movie"));
    prepare(broken);
    EXPECT_FALSE(broken->uploadUrl());
}

// A montage is prepared by its maker while the session's upload pass
// prepares the same file: one export, every caller answered once.
TEST_F(FileTest, CallsFromSeveralThreadsAtOnceShareOnePreparation) {
    LogTail log;
    // Runs once for the movie path, which goes through an exporter, and once for the still path,
    // which encodes a JPEG.
    for (const QString& name : {QStringLiteral("together-movie.mp4"), QStringLiteral("together-still.jpg")}) {
        const bool movie = name.endsWith(".mp4");
        if (movie) clip(name, 30, 30);
        auto f = movie ? fileAt(name, MimeType::mp4) : fileAt(name, MimeType::jpg, jpeg(QSize(64, 48)));
        constexpr int callers = 6;
        auto calls = std::make_shared<std::array<std::atomic<int>, callers>>();
        // Starts at 0, so callers block until the signals below release them close together, which
        // makes their calls overlap. One signal per caller is needed, or some would wait forever.
        auto start = std::make_shared<platform::DispatchSemaphore>(0);
        for (int i = 0; i < callers; ++i)
            platform::DispatchQueue::global()->async([f, calls, start, i] {
                start->wait();
                f->prepareDataForUpload([calls, i] { ++(*calls)[i]; });
            });
        for (int i = 0; i < callers; ++i) start->signal();
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                for (const auto& c : *calls)
                    if (c.load() == 0) return false;
                return true;
            },
            120000))
            << name.toStdString();
        for (const auto& c : *calls) EXPECT_EQ(c.load(), 1) << name.toStdString();
        ASSERT_TRUE(f->uploadUrl()) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(f->uploadUrl()->toLocalFile()));
        // One start line for six callers shows that the others joined the running preparation.
        EXPECT_EQ(log.count("GuestSessionFile preparingDataForUpload() - " + QFileInfo(name).completeBaseName()), 1)
            << name.toStdString();
        // Prepared: a later call answers at once.
        int again = 0;
        f->prepareDataForUpload([&] { ++again; });
        // Checked without waiting: the callback must have run inside the call.
        EXPECT_EQ(again, 1);
    }
}

// The marker is released at 0 s and f at 0.2 s, so they fall due at 5 s and 5.2 s. At 5.1 s the
// marker goes and the medium stays; at 5.3 s the medium and its upload copy go too.
TEST_F(FileTest, DiskFilesGoFiveSecondsAfterTheLastFileNamingThem) {
    const QString medium = writeFile("d_1.jpg", jpeg(QSize(16, 12)));
    const QString portrait = writeFile("d_1-portrait.png", png(QSize(16, 12)));
    auto f = fileAt("d_1.jpg", MimeType::jpg);
    f->setPortraitUrl(QUrl::fromLocalFile(portrait));
    prepare(f);
    const QString upload = f->uploadUrl()->toLocalFile();
    // A variant shares the portrait movie; a re-rendering reuses a name.
    auto variant = f->variant(QUrl::fromLocalFile(writeFile("d_1-scened.jpg", jpeg(QSize(16, 12)))));
    // Both f and its variant name the portrait, so it must outlive f.
    EXPECT_EQ(GuestSessionFile::holdersOf(portrait), 2);

    // A marker let go 0.2 s earlier goes first on the one deletion queue.
    const QString marker = writeFile("marker.jpg", jpeg(QSize(4, 4)));
    GuestSessionFile::make(QUrl::fromLocalFile(marker), "marker", false, std::nullopt, MimeType::jpg).reset();
    advance(0.2);
    f.reset();
    advance(4.9);
    // Waiting for the marker proves that the deletion queue has run by now. Without it the medium
    // might still exist merely because the queue was late.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(marker); }));
    EXPECT_TRUE(QFile::exists(medium));
    advance(0.2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(medium) && !QFile::exists(upload); }));
    EXPECT_TRUE(QFile::exists(portrait));  // the variant still names it

    // Released and taken again within the delay: kept.
    const QString variantPath = variant->url.toLocalFile();
    variant.reset();
    // A new object takes the path before the delay is over, so the check made when the delay ends
    // finds a holder and keeps the file.
    auto again = GuestSessionFile::make(QUrl::fromLocalFile(variantPath), "d_1", false, std::nullopt, MimeType::jpg);
    advance(6);
    // The portrait was let go after the variant's own file: its deletion runs after that file's check.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(portrait); }));
    EXPECT_TRUE(QFile::exists(variantPath));
    // Releasing the last holder starts a new delay, after which the file does go.
    again.reset();
    advance(6);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(variantPath); }));
}

}  // namespace

// The files of many sessions come due together: all go, and the deletions do
// not start a thread each.
TEST_F(FileTest, ManyFilesComingDueTogetherGoWithoutAThreadEach) {
    std::vector<GuestSessionFile::Ptr> files;
    QStringList paths;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("m_%1.jpg").arg(i);
        // One byte is enough, since these files are never decoded.
        paths << writeFile(name, QByteArray("x"));
        files.push_back(fileAt(name, MimeType::jpg));
    }
    // All 300 are released at the same clock time and therefore fall due together.
    files.clear();
    // Counted before the clock moves, so that threads started by the deletions show up in the
    // difference; up to 4 are accepted for 300 files.
    const int before = threadCount();
    advance(6);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return std::none_of(paths.begin(), paths.end(), [](const QString& p) { return QFile::exists(p); }); }));
    EXPECT_LE(threadCount() - before, 4);
}
