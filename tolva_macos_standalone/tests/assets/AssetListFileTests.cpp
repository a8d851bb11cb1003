// The asset downloader's two list files: what is written, how each file is
// read, and that a SIGKILL during a write leaves both files readable.
#include "assets/AssetDownloadLists.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "tests/imaging/ImagingTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

using namespace tolva;
using Lists = AssetDownloadLists;

namespace {

class AssetListFileTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    QTemporaryDir dir;

    void put(const char* name, const QByteArray& data) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QByteArray get(const char* name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Builds a record with its optional fields filled. The relative path takes the last part of the
// storage path, so "a/b/c.png" gives "template-t1/abcdefghijkl-c.png". Progress is set so that the
// tests can show it does not reach the file.
AssetDownload record(const QString& path, bool downloaded, std::optional<QString> url = std::nullopt) {
    AssetDownload d;
    d.storagePath = path;
    d.downloaded = downloaded;
    d.pathRelativeToFolder = "template-t1/abcdefghijkl-" + path.section('/', -1);
    d.kBytes = 12;
    d.progress = std::make_shared<platform::Progress>();
    d.storageUrl = url;
    return d;
}

TEST_F(AssetListFileTest, OnlyDownloadedRecordsAreWrittenWithTheirKeys) {
    Lists::Downloads downloads;
    downloads["a/b/c.png"] = record("a/b/c.png", true);
    downloads["a/b/d.png"] = record("a/b/d.png", false);
    // A download known only by its address: the storage path is empty and the address serves as
    // the map key.
    downloads["https://x.example/p.jpg"] = record("", true, QString("https://x.example/p.jpg"));
    // Leaves the optional fields unset, to show that they are left out of the file and not written
    // as null.
    AssetDownload bare;
    bare.storagePath = "a/bare.png";
    bare.downloaded = true;
    downloads["a/bare.png"] = bare;
    ASSERT_TRUE(Lists::writeDownloads(dir.path(), downloads));
    ASSERT_TRUE(Lists::writeEvents(dir.path(), {"e1", "e2"}));

    const QJsonArray written = QJsonDocument::fromJson(get("data.json")).array();
    // Four records went in; a/b/d.png is not downloaded and stays out.
    ASSERT_EQ(written.size(), 3);
    for (const QJsonValue& v : written) {
        const QJsonObject o = v.toObject();
        EXPECT_TRUE(o.value("downloaded").toBool());
        // The records above set no cacheKey, so the write has to supply it; after loading, it
        // equals the map key.
        EXPECT_TRUE(o.value("cacheKey").isString());
        EXPECT_FALSE(o.contains("progress"));
        for (const QString& key : o.keys()) EXPECT_FALSE(o.value(key).isNull()) << key.toStdString();
    }
    EXPECT_EQ(QJsonDocument::fromJson(get("data-events-to-download.json")).array(), (QJsonArray{"e1", "e2"}));

    const Lists::Loaded loaded = Lists::load(dir.path());
    ASSERT_EQ(loaded.downloads.size(), 3u);
    const AssetDownload& byUrl = loaded.downloads.at("https://x.example/p.jpg");
    EXPECT_EQ(byUrl.storageUrl, QString("https://x.example/p.jpg"));
    EXPECT_EQ(byUrl.kBytes, 12);
    EXPECT_EQ(byUrl.cacheKey, QString("https://x.example/p.jpg"));
    EXPECT_FALSE(byUrl.progress);
    EXPECT_EQ(loaded.downloads.at("a/b/c.png").pathRelativeToFolder, QString("template-t1/abcdefghijkl-c.png"));
    EXPECT_FALSE(loaded.downloads.at("a/bare.png").pathRelativeToFolder);
    EXPECT_EQ(loaded.eventsToDownload, (QStringList{"e1", "e2"}));

    // Nothing downloaded: the empty array.
    ASSERT_TRUE(Lists::writeDownloads(dir.path(), {}));
    EXPECT_EQ(get("data.json"), "[]");
}

// Loads hand-written files row by row and checks the records, the events and the log lines. A
// damaged or absent file must not affect what is read from the other one.
TEST_F(AssetListFileTest, EachFileIsReadOnItsOwn) {
    struct Case {
        const char* what;
        QByteArray downloads;  // empty: no file
        QByteArray events;
        std::vector<std::pair<QString, std::optional<qint64>>> expected;  // key, kBytes
        QStringList events_;
        bool noDownloadsLogged;
    };
    const QByteArray sevenEvents = "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\"]";
    // The rows fix the reading rules. A record's key is its cacheKey, else its storagePath, else
    // its address when the path is empty. Of two records with the same key the later one wins, so
    // kBytes is 2. An optional field of the wrong type is dropped and the record kept, but a
    // record without `downloaded` makes the list count as unreadable. One number among the events
    // empties the whole event list. An empty array is a valid list and does not log "no downloads
    // loaded".
    const Case cases[] = {
        {"bare record", "[{\"storagePath\":\"a/b.png\",\"downloaded\":true}]", sevenEvents,
         {{"a/b.png", std::nullopt}}, {"1", "2", "3", "4", "5", "6", "7"}, false},
        {"same cacheKey twice", "[{\"storagePath\":\"a\",\"downloaded\":true,\"cacheKey\":\"k\",\"kBytes\":1},"
                                "{\"storagePath\":\"b\",\"downloaded\":true,\"cacheKey\":\"k\",\"kBytes\":2}]",
         "[]", {{"k", 2}}, {}, false},
        {"kBytes as text", "[{\"storagePath\":\"a\",\"downloaded\":true,\"kBytes\":\"9\",\"storageUrl\":7}]", "",
         {{"a", std::nullopt}}, {}, false},
        {"by address without cacheKey", "[{\"storagePath\":\"\",\"downloaded\":true,\"storageUrl\":\"https://u\"}]",
         "[\"x\"]", {{"https://u", std::nullopt}}, {"x"}, false},
        // An unreadable download list no longer takes the events with it.
        {"downloaded missing", "[{\"storagePath\":\"a\"}]", "[\"e\"]", {}, {"e"}, true},
        {"half written", "[{\"storagePath\":\"a\",\"downl", "[\"e\"]", {}, {"e"}, true},
        {"no files", "", "", {}, {}, true},
        {"events not strings", "[]", "[\"a\",1]", {}, {}, false},
    };
    for (const Case& c : cases) {
        // All rows share one folder, so files left by the previous row would otherwise be read
        // where this row has none.
        QFile::remove(dir.filePath("data.json"));
        QFile::remove(dir.filePath("data-events-to-download.json"));
        if (!c.downloads.isEmpty()) put("data.json", c.downloads);
        if (!c.events.isEmpty()) put("data-events-to-download.json", c.events);
        testing_support::LogCapture log;
        const Lists::Loaded loaded = Lists::load(dir.path());
        ASSERT_EQ(loaded.downloads.size(), c.expected.size()) << c.what;
        for (const auto& [key, kBytes] : c.expected) {
            ASSERT_TRUE(loaded.downloads.count(key)) << c.what;
            EXPECT_EQ(loaded.downloads.at(key).kBytes, kBytes) << c.what;
            // Concerns the row whose storageUrl is the number 7: it must not be taken for an
            // address.
            EXPECT_FALSE(loaded.downloads.at(key).storageUrl && key == "a") << c.what;
        }
        EXPECT_EQ(loaded.eventsToDownload, c.events_) << c.what;
        EXPECT_EQ(log.linesContaining("DownloadManager init(): no downloads loaded").size(), c.noDownloadsLogged ? 1 : 0)
            << c.what;
        // This summary is logged once for every row, even when nothing could be read.
        EXPECT_EQ(log.linesContaining(QString("DownloadManager init(): loaded %1 downloads, eventsToDownload=[%2]")
                                          .arg(c.expected.size())
                                          .arg(c.events_.join(", ")))
                      .size(),
                  1)
            << c.what;
    }
}

// Run as a child by the kill test: writes both lists without end.
TEST(AssetListFileWriter, WritesUntilKilled) {
    // The variable carries the folder and also acts as the guard: in an ordinary run it is unset,
    // and the endless loop below is not entered.
    const QString folder = qEnvironmentVariable("TOLVA_LIST_WRITER_FOLDER");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the kill test's child";
    // The round number is part of each path and of the first event, so every round writes new
    // content. With 2000 records a write takes long enough for a kill to land inside it.
    for (qint64 round = 0;; ++round) {
        Lists::Downloads downloads;
        for (int i = 0; i < 2000; ++i) {
            const QString path = QString("events/e/%1/%2.png").arg(round).arg(i);
            downloads[path] = record(path, true);
        }
        Lists::writeDownloads(folder, downloads);
        Lists::writeEvents(folder, {QString::number(round), "b", "c"});
        // The marker comes after both lists were written once. A kill before that could find no
        // complete file at all.
        if (round == 0) QFile(folder + "/started").open(QIODevice::WriteOnly);
    }
}

// Starts this binary as the writer, kills it at three different delays, and loads what is left.
// Each file must hold one complete round, whichever that is.
TEST_F(AssetListFileTest, BothFilesSurviveAKillDuringAWrite) {
    for (int delayMs : {5, 40, 150}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVA_LIST_WRITER_FOLDER", dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AssetListFileWriter.WritesUntilKilled"});
        ASSERT_TRUE(child.waitForStarted(30000));
        // Wait (at most 60 s) for the first complete round.
        ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(dir.filePath("started")); }, 60000));
        QThread::msleep(delayMs);
        ::kill(pid_t(child.processId()), SIGKILL);
        // The child must be gone before the lists are loaded, so that nothing writes to them any
        // more.
        ASSERT_TRUE(child.waitForFinished(30000));

        testing_support::LogCapture log;
        const Lists::Loaded loaded = Lists::load(dir.path());
        EXPECT_EQ(loaded.downloads.size(), 2000u) << delayMs;
        ASSERT_EQ(loaded.eventsToDownload.size(), 3) << delayMs;
        // The first event is the number of an unknown round, so only the two fixed ones are
        // compared.
        EXPECT_EQ(loaded.eventsToDownload.mid(1), (QStringList{"b", "c"}));
        EXPECT_TRUE(log.linesContaining("no downloads loaded").isEmpty());
        // Otherwise the next child would seem ready at once, on the marker of the one just killed.
        QFile::remove(dir.filePath("started"));
    }
}

}  // namespace
