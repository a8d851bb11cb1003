// Object storage in a folder: uploads with metadata and progress, downloads
// to files, refused paths, and download addresses served by the backend
// service over HTTP.
#include "CloudTestSupport.h"

#include "platform/cloud/BackendService.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/StorageTask.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <httplib.h>
#include <latch>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace cloudtest;

namespace {

// Holds what any one of the storage callbacks delivers. done is separate from the values, so a
// wait ends on failure as well as on success.
struct Answer {
    std::optional<StorageMetadata> metadata;
    std::optional<QString> file;
    std::optional<QUrl> url;
    std::optional<platform::Error> error;
    bool done = false;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes, as i * 7 alone would. Byte 0
// is 0, byte 256 is 1 (1792 + 1, low eight bits) and byte 4096 is 16, so a chunk written at the
// wrong offset changes the content.
QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

class CloudStorage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The storage gets its own subfolder, so source.jpg and the other test files lie beside it
        // and a path that climbs out of the storage could be noticed.
        storage = std::make_shared<Storage>("gallery.appspot.com", dir.filePath("storage"));
        source = dir.filePath("source.jpg");
        writeFile(source, pattern(10000));
    }

    // Opening with WriteOnly truncates, so a second call replaces the old content. The assertion
    // leaves only this helper, not the test that called it.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that can't be opened reads as empty, so compare the result with content that is not
    // empty.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Turns the asynchronous call into a blocking one: the callback fills the local answer and
    // sets done last, and the wait keeps that local alive meanwhile. The task stays in lastTask
    // for tests that look at it afterwards.
    Answer put(const QString& path, const QString& file, const StorageMetadata& metadata = {}) {
        Answer a;
        lastTask = storage->reference(path).putFile(file, metadata, [&](auto m, auto e) { a.metadata = m, a.error = e, a.done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return a.done; }));
        return a;
    }
    Answer metadataOf(const QString& path) {
        Answer a;
        storage->reference(path).getMetadata([&](auto m, auto e) { a.metadata = m, a.error = e, a.done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return a.done; }));
        return a;
    }
    Answer download(const QString& path, const QString& file) {
        Answer a;
        lastTask = storage->reference(path).write(file, [&](auto f, auto e) { a.file = f, a.error = e, a.done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return a.done; }));
        return a;
    }
    Answer address(const QString& path) {
        Answer a;
        storage->reference(path).downloadURL([&](auto u, auto e) { a.url = u, a.error = e, a.done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return a.done; }));
        return a;
    }

    // Every file below the temporary folder, relative to it.
    QStringList allFiles() const {
        QStringList files;
        // Hidden files are included so that a leftover with a leading dot would be seen too. The
        // iterator promises no order, hence the sort below.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(dir.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    testsupport::TestEnvironment env;
    // Members are destroyed in reverse order, so the folder is removed only after the fixture has
    // let go of the storage and the last task declared below it.
    QTemporaryDir dir;
    std::shared_ptr<Storage> storage;
    std::shared_ptr<StorageTask> lastTask;
    QString source;
};

TEST_F(CloudStorage, UploadStoresBytesAndMetadataWithProgressThenDownloads) {
    // With 4096-byte chunks the 10000-byte source gives three progress steps: 4096, 8192 and
    // 10000.
    storage->setChunkBytes(4096);
    StorageMetadata in;
    in.contentType = "image/jpeg";
    // The keys are deliberately out of alphabetical order and one value is empty, so sorting the
    // entries or dropping blanks would fail the comparison below.
    in.customMetadata = {{"zeta", "1"}, {"alpha", "two words"}, {"mid", ""}};

    std::vector<std::pair<qint64, qint64>> seen;  // (completed, total) of progress snapshots
    int successesAfterProgress = 0;
    Answer a;
    // The observers are added after the upload has been started, yet the first snapshot is
    // expected in seen. So progress must not be delivered before this thread has gone on to
    // observe().
    auto task = storage->reference("tenant/gallery/abc.jpg").putFile(source, in, [&](auto m, auto e) { a.metadata = m, a.error = e, a.done = true; });
    task->observe(StorageTask::Status::progress, [&](const StorageTask::Snapshot& s) {
        EXPECT_TRUE(onMainThread());
        seen.emplace_back(s.progress->completedUnitCount(), s.progress->totalUnitCount());
    });
    task->observe(StorageTask::Status::success, [&](const StorageTask::Snapshot& s) {
        // Adds 1 only if progress was seen before, so success arriving first leaves the count at 0
        // and the wait below fails.
        successesAfterProgress += !seen.empty();
        EXPECT_EQ(s.metadata->fullPath, "tenant/gallery/abc.jpg");
    });
    // Waits for both the completion callback and the success observer, without assuming which of
    // them comes first.
    ASSERT_TRUE(testsupport::spinUntil([&] { return a.done && successesAfterProgress == 1; }));
    ASSERT_TRUE(a.metadata) << a.error->localizedDescription().toStdString();
    EXPECT_EQ(task->path(), "tenant/gallery/abc.jpg");
    EXPECT_EQ(task->kind(), StorageTask::Kind::upload);

    // Progress in bytes, step by step up to the whole file.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(qint64(4096), qint64(10000)));
    EXPECT_EQ(seen.back(), std::make_pair(qint64(10000), qint64(10000)));

    const StorageMetadata& m = *a.metadata;
    EXPECT_EQ(m.bucket, "gallery.appspot.com");
    EXPECT_EQ(m.name, "abc.jpg");
    EXPECT_EQ(m.contentType, "image/jpeg");
    EXPECT_EQ(m.size, 10000);
    EXPECT_EQ(m.customMetadata, in.customMetadata);  // order kept
    // Exact equality needs a shared clock that stands still between the upload and this line.
    EXPECT_EQ(m.timeCreated, platform::Clock::shared().currentDate());
    EXPECT_FALSE(m.downloadToken.isEmpty());

    // Read back, also by another object over the same folder (a restart).
    const auto again = Storage("gallery.appspot.com", dir.filePath("storage")).readMetadata("tenant/gallery/abc.jpg");
    EXPECT_EQ(again, m);
    // A leading slash and a doubled slash are normalized away, so this spelling reaches the same
    // object.
    EXPECT_EQ(metadataOf("/tenant//gallery/abc.jpg").metadata, m);

    // Neither "down" nor "deeper" exists yet, so the download has to create the folders of its
    // target.
    const QString target = dir.filePath("down/deeper/copy.jpg");
    const Answer got = download("tenant/gallery/abc.jpg", target);
    ASSERT_EQ(got.file, target) << got.error->localizedDescription().toStdString();
    EXPECT_EQ(readFile(target), pattern(10000));
    EXPECT_EQ(lastTask->progress()->completedUnitCount(), 10000);
    // No partial file is left anywhere.
    for (const auto& f : allFiles()) EXPECT_FALSE(f.contains(".part-") || f.startsWith("storage/p/")) << f.toStdString();
}

TEST_F(CloudStorage, OverwriteKeepsTokenAndCreationTime) {
    const auto first = put("g/a.jpg", source);
    ASSERT_TRUE(first.metadata);
    // Moving the clock between the two uploads makes creation and update time differ by exactly 30
    // seconds, so the checks can tell which one an overwrite keeps.
    platform::Clock::shared().advance(platform::seconds(30));
    writeFile(source, "short");
    StorageMetadata in;
    in.customMetadata = {{"k", "v"}};
    const auto second = put("g/a.jpg", source, in);
    ASSERT_TRUE(second.metadata);
    // The token is part of the download address, so an address handed out before the overwrite
    // keeps a matching token.
    EXPECT_EQ(second.metadata->downloadToken, first.metadata->downloadToken);
    EXPECT_EQ(second.metadata->timeCreated, first.metadata->timeCreated);
    EXPECT_EQ(second.metadata->updated, first.metadata->timeCreated.addSecs(30));
    EXPECT_EQ(second.metadata->size, 5);
    // The second upload names no content type, so it gets the general default.
    EXPECT_EQ(second.metadata->contentType, "application/octet-stream");
    EXPECT_EQ(download("g/a.jpg", dir.filePath("b.jpg")).file, dir.filePath("b.jpg"));
    EXPECT_EQ(readFile(dir.filePath("b.jpg")), "short");
}

TEST_F(CloudStorage, PathsThatLeaveTheFolderOrNameNothingAreRefused) {
    // Empty segments are dropped, but a segment that is exactly "." or ".." refuses the whole
    // path. Dots within a name are fine, as in "b..c" and ".d". A path with nothing left after
    // normalizing, or one of 1100 characters, is refused too.
    struct Case {
        QString path;
        std::optional<QString> normalized;
    } cases[] = {
        {"/a//b/c.jpg", "a/b/c.jpg"},
        {"a/b..c/.d", "a/b..c/.d"},
        {"", std::nullopt},
        {"///", std::nullopt},
        {"..", std::nullopt},
        {"../outside.jpg", std::nullopt},
        {"a/../../outside.jpg", std::nullopt},
        {"a/./b.jpg", std::nullopt},
        {QString(1100, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.left(40).toStdString());
        EXPECT_EQ(Storage::normalizedPath(c.path), c.normalized);
        // Valid paths are only checked for their normalized form. The refused ones go on through
        // upload, metadata, download and address, which must all give the same error code.
        if (c.normalized) continue;
        const int invalid = int(StorageErrorCode::invalidArgument);
        std::optional<platform::Error> failure;
        bool failed = false;
        const auto answer = put(c.path, source);
        lastTask->observe(StorageTask::Status::failure, [&](const auto& s) { failure = s.error, failed = true; });
        EXPECT_FALSE(answer.metadata);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->code, invalid);
        EXPECT_EQ(answer.error->domain, StorageErrorDomain);
        EXPECT_EQ(metadataOf(c.path).error->code, invalid);
        EXPECT_EQ(download(c.path, dir.filePath("x")).error->code, invalid);
        EXPECT_EQ(address(c.path).error->code, invalid);
    }
    // Only the source written by SetUp is left: the refused calls made no object, no metadata, no
    // partial file and no download target "x".
    EXPECT_EQ(allFiles(), QStringList{"source.jpg"});
}

TEST_F(CloudStorage, MissingObjectsAndUnreadableSourcesFail) {
    const int notFound = int(StorageErrorCode::objectNotFound);
    EXPECT_EQ(metadataOf("g/none.jpg").error->code, notFound);
    EXPECT_EQ(download("g/none.jpg", dir.filePath("x.jpg")).error->code, notFound);
    EXPECT_EQ(address("g/none.jpg").error->code, notFound);

    // A missing local source is reported as unknown, which keeps it apart from objectNotFound for
    // a missing object.
    const auto missingSource = put("g/a.jpg", dir.filePath("no-such-file.jpg"));
    ASSERT_TRUE(missingSource.error);
    EXPECT_EQ(missingSource.error->code, int(StorageErrorCode::unknown));
    // Metadata whose bytes are gone is no object.
    ASSERT_TRUE(put("g/b.jpg", source).metadata);
    // Removes only the bytes and leaves the metadata file in place, to show that metadata alone
    // does not make an object.
    ASSERT_TRUE(QFile::remove(storage->dataFile("g/b.jpg")));
    EXPECT_EQ(metadataOf("g/b.jpg").error->code, notFound);
    // Partial uploads live in the storage's p folder, so this shows that the failed upload left
    // none behind.
    EXPECT_EQ(allFiles().filter("p/"), QStringList{});
}

TEST_F(CloudStorage, DownloadAddressesAreServedOnlyWithTheObjectsToken) {
    auto store = Store::open(dir.filePath("events.sqlite"));
    BackendService::Options options;
    options.eventProjectID = "storage-test-events";
    options.store = store;
    options.storages = {storage};
    BackendService service(options);
    ASSERT_TRUE(service.start());

    EXPECT_EQ(address("g/a.jpg").error->code, int(StorageErrorCode::objectNotFound));
    StorageMetadata in;
    in.contentType = "image/jpeg";
    // The space and the slashes in this path check the encoding: inside the address they have to
    // appear as %20 and %2F.
    ASSERT_TRUE(put("tenant/g 1/a.jpg", source, in).metadata);
    const Answer a = address("tenant/g 1/a.jpg");
    ASSERT_TRUE(a.url) << a.error->localizedDescription().toStdString();
    EXPECT_EQ(a.url->host(), "127.0.0.1");
    EXPECT_EQ(a.url->port(), service.port());

    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(30, 0);
    // The client already knows host and port, so only path and query are passed. Full encoding
    // keeps %2F as it is; decoded, the object's name would split into several path segments.
    const std::string good = a.url->toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
    const auto ok = client.Get(good);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(QByteArray::fromStdString(ok->body), pattern(10000));
    EXPECT_EQ(ok->get_header_value("Content-Type"), "image/jpeg");

    const std::string token = QUrlQuery(*a.url).queryItemValue("token").toStdString();
    // An existing object with a wrong or absent token answers 403. The 404 rows carry the real
    // token, so what fails there is the object or bucket. Decoded, the last two paths both come
    // down to "../source.jpg", above the folder of the objects.
    struct Case {
        std::string target;
        int status;
    } cases[] = {
        {"/v0/b/gallery.appspot.com/o/tenant%2Fg%201%2Fa.jpg?alt=media&token=wrong", 403},
        {"/v0/b/gallery.appspot.com/o/tenant%2Fg%201%2Fa.jpg?alt=media", 403},
        {"/v0/b/gallery.appspot.com/o/tenant%2Fg%201%2Fnone.jpg?alt=media&token=" + token, 404},
        {"/v0/b/other.appspot.com/o/tenant%2Fg%201%2Fa.jpg?alt=media&token=" + token, 404},
        {"/v0/b/gallery.appspot.com/o/tenant%2F..%2F..%2Fsource.jpg?alt=media&token=" + token, 404},
        {"/v0/b/gallery.appspot.com/o/..%2Fsource.jpg?alt=media&token=" + token, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = client.Get(c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // An error body is never the file.
        EXPECT_NE(QByteArray::fromStdString(r->body), pattern(10000));
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    }
    service.stop();
}

TEST_F(CloudStorage, ObjectsReachedThroughLinksAreNotServed) {
    auto store = Store::open(dir.filePath("events.sqlite"));
    BackendService::Options options;
    options.eventProjectID = "storage-test-events";
    options.store = store;
    options.storages = {storage};
    BackendService service(options);
    ASSERT_TRUE(service.start());
    const QByteArray secret("the signing key");
    writeFile(dir.filePath("secret.key"), secret);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("outside")));
    writeFile(dir.filePath("outside/a.jpg"), secret);

    // One row links the file itself, the other a folder on the way to it. A check of the last path
    // component alone would miss the second, where a.jpg is an ordinary file inside the linked
    // folder.
    struct Case {
        const char* what;
        QString link;    // replaced by a link...
        QString target;  // ...to this
    } cases[] = {
        {"the object's file", storage->dataFile("t/g/a.jpg"), dir.filePath("secret.key")},
        {"the object's folder", storage->folder() + "/o/t/g", dir.filePath("outside")},
    };
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(30, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stored anew for each row, because the previous round ended by removing what its link had
        // replaced.
        const Answer stored = put("t/g/a.jpg", source);
        ASSERT_TRUE(stored.metadata);
        // The address is fetched while the object is still an ordinary file. Its token is
        // therefore valid, and the 404 below is due to the link.
        const QUrl url = address("t/g/a.jpg").url.value_or(QUrl());
        ASSERT_TRUE(QFileInfo(c.link).isDir() ? QDir(c.link).removeRecursively() : QFile::remove(c.link));
        ASSERT_TRUE(QFile::link(c.target, c.link));
        const auto r = client.Get(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_NE(QByteArray::fromStdString(r->body), secret);
        EXPECT_FALSE(storage->readMetadata("t/g/a.jpg"));
        EXPECT_FALSE(download("t/g/a.jpg", dir.filePath("copy.jpg")).file);
        // Removes the link and not its target, so the outside folder is still there for the write
        // test after the loop, and the place of o/t/g is free for a new link.
        ASSERT_TRUE(QFile::remove(c.link));
    }
    // A store does not write through a linked folder either.
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), storage->folder() + "/o/t/g"));
    EXPECT_TRUE(put("t/g/b.jpg", source).error);
    EXPECT_FALSE(QFile::exists(dir.filePath("outside/b.jpg")));
    service.stop();
}

TEST_F(CloudStorage, TwoWritersOfOneNewObjectKeepItsBytesAndMetadataTogether) {
    // Another process's view of the same folder.
    auto other = std::make_shared<Storage>("gallery.appspot.com", dir.filePath("storage"));
    // Each round uses a new path, since the race is about the first store of an object: one that
    // already exists has a token both writers could take over.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QString path = QStringLiteral("t/g/%1.jpg").arg(round);
        const QString partialA = storage->newPartialFile();
        const QString partialB = other->newPartialFile();
        // The sizes differ, 1000 and 2000 bytes, so the size alone tells whose bytes were kept.
        writeFile(partialA, QByteArray(1000, 'a'));
        writeFile(partialB, QByteArray(2000, 'b'));
        StorageMetadata a, b;
        std::optional<platform::Error> errorA, errorB;
        // Both threads wait here until the other has arrived, so the two stores start as close
        // together as possible. The partial files are already written by then, which leaves only
        // storeObject in the race.
        std::latch start(2);
        std::thread writerA([&] { start.arrive_and_wait(), errorA = storage->storeObject(path, partialA, a); });
        std::thread writerB([&] { start.arrive_and_wait(), errorB = other->storeObject(path, partialB, b); });
        // Each thread writes only its own metadata and error, and the joins make those writes
        // visible before they are read below.
        writerA.join();
        writerB.join();
        ASSERT_FALSE(errorA);
        ASSERT_FALSE(errorB);
        // Both answers name one address, and the stored metadata describes the stored bytes.
        EXPECT_EQ(a.downloadToken, b.downloadToken);
        const auto stored = storage->readMetadata(path);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->downloadToken, a.downloadToken);
        // Either writer may win, but metadata of one over bytes of the other, such as size 1000
        // beside a 2000-byte file, fails here.
        EXPECT_EQ(stored->size, QFileInfo(storage->dataFile(path)).size());
    }
}

// Modes the stores, objects and settings get, with a wide-open umask and
// over files an earlier version left readable.
class PrivateFiles : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so it is put back at the end of the scope, also when
    // an assertion returns early.
    struct Umask {
        explicit Umask(mode_t mask) : old(::umask(mask)) {}
        ~Umask() { ::umask(old); }
        mode_t old;
    };
    // lstat looks at the entry itself and does not follow a link. The mask keeps the permission
    // bits along with setuid, setgid and sticky. A missing file gives -1, which equals no expected
    // mode.
    static int modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    // Opens and writes a store, an object storage and settings under dir/cloud.
    void useAll() {
        auto store = Store::open(dir.filePath("cloud/galleries.sqlite"));
        DocumentWrite w;
        w.data = {{"email", "guest@example.com"}};
        // The write runs on the store's own queue, and syncResult hands back its error, which is
        // empty on success.
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write({"sessions", "s1"}, w); }));
        auto storage = std::make_shared<Storage>("gallery.appspot.com", dir.filePath("cloud/galleries.storage"));
        const QString partial = storage->newPartialFile();
        QFile f(partial);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
        // Closing flushes the buffered bytes to disk before storeObject takes the partial file.
        f.close();
        StorageMetadata m;
        ASSERT_FALSE(storage->storeObject("t/g/a.jpg", partial, m));
        platform::Defaults defaults(dir.filePath("config/defaults.ini"));
        defaults.setValue("port", 8615);
        // While the store is open: its -wal and -shm exist.
        expectPrivate();
    }
    void expectPrivate() {
        const std::pair<const char*, int> expected[] = {
            {"cloud", 0700},
            {"cloud/galleries.sqlite", 0600},
            {"cloud/galleries.sqlite-wal", 0600},
            {"cloud/galleries.sqlite-shm", 0600},
            {"cloud/galleries.storage", 0700},
            {"cloud/galleries.storage/o/t/g/a.jpg", 0600},
            {"cloud/galleries.storage/m/t/g/a.jpg.json", 0600},
            {"config/defaults.ini", 0600},
        };
        for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(dir.filePath(path)), mode) << path;
        // Without root the modes alone are checked, because a process can't otherwise switch to
        // another user.
        if (::geteuid() != 0) return;  // only root can be another user here
        // Another local user (nobody), with the temporary folder itself open to it, reads none.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        // The names are built before the fork, so the child only has to switch user, open and
        // close files, and exit.
        std::vector<std::string> files;
        for (const auto& [path, mode] : expected)
            if (mode == 0600) files.push_back(QFile::encodeName(dir.filePath(path)).toStdString());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int readable = 0;
            // The group goes first: once the user is no longer root, setgid would be refused. If
            // either call fails the child exits with 100, which can't be taken for a count, as
            // there are only six files.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
            for (const auto& file : files) {
                // Opening is enough to prove the file readable. The child returns the count as its
                // exit status through _exit, which runs no destructors, so it does not remove the
                // temporary folder the parent still uses.
                const int fd = ::open(file.c_str(), O_RDONLY);
                if (fd >= 0) ++readable, ::close(fd);
            }
            ::_exit(readable);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so this is checked before the count is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "files another user could read";
    }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
};

TEST_F(PrivateFiles, AreMadeOnlyTheirUsersWhateverTheUmask) {
    // A umask of 0 takes no bits away, so a file created with 0666 would stay that way. The
    // expected modes must therefore come from the code that creates the files.
    const Umask open(0);
    useAll();
}

TEST_F(PrivateFiles, ReadableOnesAreTightenedAtStart) {
    {
        // The first run creates everything under dir. The block then ends, which restores the
        // umask before the modes are loosened by hand.
        const Umask open(0);
        useAll();
    }
    // Folders get 0755 and files 0644, readable to other users, as the starting point for the
    // second run.
    for (const char* path : {"cloud", "cloud/galleries.storage", "cloud/galleries.storage/o", "cloud/galleries.storage/o/t/g"})
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(path)).constData(), 0755), 0);
    for (const char* path : {"cloud/galleries.sqlite", "cloud/galleries.storage/o/t/g/a.jpg", "cloud/galleries.storage/m/t/g/a.jpg.json", "config/defaults.ini"})
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(path)).constData(), 0644), 0);
    // Runs over the same paths again, so the stores and settings now find existing files and have
    // to tighten them, not just create new ones with the right mode.
    useAll();
    // This nested folder is not in the table of expectPrivate, so it is checked on its own.
    EXPECT_EQ(modeOf(dir.filePath("cloud/galleries.storage/o/t/g")), 0700);
}

}  // namespace
