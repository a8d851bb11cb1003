// The slow-motion music screen offscreen: rows and delete rules, selection,
// previews, and adding tracks (an FFmpeg mux test per picked file, the terms,
// the report to a loopback server, the import of copies and the selection
// rules), with the failure and cancel paths leaving no test files.
#include "services/GoogleEnvSwitcher.h"
#include "services/Reachability.h"
#include "model/DeviceSettingsOwner.h"
#include "operator/SlowMotionAudioTrackCell.h"
#include "operator/SlowMotionAudioViewController.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "tests/backend/BackendTestSupport.h"
#include "testsupport/media/MediaClips.h"
#include "widgets/PlaceholderViewController.h"
#include "video/AudioTrackManager.h"
#include "widgets/UIClosureButton.h"
#include "widgets/SpinnerView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFileDialog>
#include <QTemporaryDir>

using namespace tolva;
using namespace backendtest;
using Alert = platform::ui::AlertController;

namespace {

// Selections are lists of strings: this key stands for the built-in track, and an imported track
// is listed by the file name that the import gave it.
const QString defaultKey = AudioTrackManager::defaultTrackKey;

// Each test gets its own empty tracks folder and its own folder of picked files, with the screen
// already presented over a host in a shown window. Members are destroyed in reverse order, so the
// window goes before the manager that the screen holds by raw pointer.
class AudioTracksTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        // This override is static and would outlast the test, so TearDown takes it back with
        // nullopt.
        platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        // The two ids form the path of the stored settings, users-v1/u1/devices/d1/..., which the
        // test of going away reads back.
        DeviceSettingsOwner::setUserId("u1");
        DeviceSettingsOwner::setDeviceId("d1");
        Current::setUserAccount(QVariantMap{{"uid", "u1"}});
        // select() and selection() use the current settings without checking that there are any,
        // so every test has to start with some.
        Current::setDeviceSettings(DeviceSettings());
        folder = tracksDir.path();
        // The built-in track's file lies among the picks, not in the tracks folder, so that folder
        // starts out empty.
        ASSERT_TRUE(testsupport::makeTone(picks.filePath("music-1.m4a"), 0.5));
        manager = std::make_unique<AudioTrackManager>(folder, QUrl::fromLocalFile(picks.filePath("music-1.m4a")));
        host = new PlaceholderViewController("Settings", "EventSettingsViewController");
        window.resize(1024, 768);
        window.setRootViewController(host);
        window.show();
        screen = new AudioViewController(manager.get());
        host->present(screen, false);
        drainMain();
    }
    void TearDown() override {
        platform::ui::ScreenMetrics::overrideIdiom(std::nullopt);
        BackendFixture::TearDown();
    }
    // Several passes, because an event handled in one pass may post another that runs in the next.
    static void drainMain() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    // Moves the shared clock on by 20 x 0.05 = 1 s. The event loop runs after each small step, so
    // work started by one timer can set the next before the clock moves again.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            platform::Clock::shared().advance(platform::seconds(0.05));
            drainMain();
        }
    }
    // A picked copy of a tone (or of other bytes), as the picker hands it over.
    QUrl pickedTone(const QString& name) {
        // The running number gives each pick a directory of its own, so two picks of "a.m4a"
        // become 1/a.m4a and 2/a.m4a and keep the same file name without overwriting each other.
        const QString path = QDir(picks.path()).filePath(QString::number(++pickCount) + "/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(testsupport::makeTone(path, 0.5));
        return QUrl::fromLocalFile(path);
    }
    QUrl pickedBytes(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(picks.path()).filePath(QString::number(++pickCount) + "/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file is closed, and its bytes flushed, when f goes out of scope on return, so the
        // caller gets the URL of a complete file.
        return QUrl::fromLocalFile(path);
    }
    // Adds tracks straight into the folder.
    QString addTrack(const QString& name) {
        const auto imported = manager->importTrack(pickedTone(name));
        EXPECT_TRUE(imported);
        // Sets the next import a second later on the shared clock, so two tracks added in a row do
        // not share a time.
        platform::Clock::shared().advance(platform::seconds(1));
        // A failed import has already marked the test as failed; the empty name just lets it run
        // on.
        return imported.value_or(QString());
    }
    // Sets the selection through the current settings instead of through row taps, then reloads so
    // that the rows agree with it. Tests of the tap rules use this for their starting point.
    void select(const QStringList& names) {
        auto settings = Current::deviceSettings();
        settings->audioTrackSelectedPathComponents = names;
        Current::setDeviceSettings(settings);
        screen->reloadData();
    }
    static QStringList selection() { return Current::deviceSettings()->audioTrackSelectedPathComponents; }
    // Waits for the alert the pick ends with.
    Alert* pickAndWait(const QList<QUrl>& urls) {
        screen->didPickDocuments(urls);
        Alert* alert = nullptr;
        // The wait is long because every picked file goes through a real mux test first. Anything
        // presented that is not an alert, such as the cover shown meanwhile, is passed over, and
        // so is an alert already answered, which matters when one test picks twice. A timeout can
        // return null, so callers assert the result.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            alert = qobject_cast<Alert*>(screen->presentedViewController());
            return alert != nullptr && !alert->answered();
        }, 60000));
        return alert;
    }
    // Searches the temporary folder with its subfolders and matches on the whole path, so a file
    // inside a directory of that name is found too.
    static QStringList testFiles() {
        QStringList found;
        QDirIterator it(platform::Folders::temporary(), QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString f = it.next(); f.contains("audioViewController-test-")) found << f;
        return found;
    }
    // Imported tracks in the manager's order; the built-in one is left out, so an empty list means
    // that nothing was imported.
    QStringList trackNames() {
        QStringList names;
        for (const AudioTrack& t : manager->tracks())
            if (!t.isDefault) names << t.lastPathComponent;
        return names;
    }
    void pointSharedAt(const QString& base) {
        // The result is dropped on purpose: any setup that the switcher's first use brings is done
        // before the addresses are set below.
        GoogleEnvSwitcher::shared();
        // A probe, if one runs, asks the backend service.
        platform::Defaults::standard().setValue(Reachability::onlineTxtURLKey, service->baseAddress() + "/online.txt");
        // Declares the network reachable at once, so the test does not have to wait for a probe.
        Reachability::shared().notifyOfNewStateAndSet(true);
        // Both environments get the same server, so the report arrives there whichever of them is
        // active.
        for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
            APITolvaEvents::shared().setBaseAddresses(env, {base, base});
    }

    QTemporaryDir tracksDir, picks;
    QString folder;
    int pickCount = 0;
    std::unique_ptr<AudioTrackManager> manager;
    platform::ui::Window window;
    // QPointer turns null when its object is deleted, which is how a test can tell that a
    // dismissed screen is really gone.
    QPointer<platform::ui::ViewController> host;
    QPointer<AudioViewController> screen;
};

TEST(AudioReport, ChecksumsAndEscapedNames) {
    QTemporaryDir dir;
    const QString small = dir.filePath("digits");
    const QString large = dir.filePath("large");
    {
        // The inner scope closes the file, so its bytes are on disk before the checksum reads
        // them.
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("123456789");
    }
    {
        // Over three 1 MiB blocks.
        QByteArray bytes(3 * 1024 * 1024 + 7, 0);
        // 251 does not divide 1 MiB: the second block starts at value 1048576 % 251 = 149, not at
        // 0. The blocks therefore differ, and one that is skipped, repeated or swapped changes the
        // sum. The 7 extra bytes test a short last read.
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // 3421780262 is 0xCBF43926, the standard CRC-32 check value for the text "123456789".
    EXPECT_EQ(AudioViewController::fileChecksum(small), 3421780262u);
    EXPECT_EQ(AudioViewController::fileChecksum(large), 4014691352u);
    // An unreadable file has to give no value instead of 0, since 0 is itself a possible checksum.
    EXPECT_FALSE(AudioViewController::fileChecksum(dir.filePath("missing")));
    // The report is compared as text, so spacing and key order count as well as the values.
    EXPECT_EQ(AudioViewController::reportText({{3421780262u, "a.mp3"}}), R"([{ "name": "a.mp3", "crc32": 3421780262 }])");
    // Quotes and backslashes in a name must be escaped for the JSON to stay valid: a"b\c.mp3 is
    // sent as a\"b\\c.mp3.
    EXPECT_EQ(AudioViewController::reportText({{1, "a\"b\\c.mp3"}, {2, "d.wav"}}),
              R"([{ "name": "a\"b\\c.mp3", "crc32": 1 }, { "name": "d.wav", "crc32": 2 }])");
}

TEST_F(AudioTracksTest, RowZeroIsTheBuiltInTrackAndDeletingFollowsTheSelection) {
    const QString a = addTrack("a.m4a");
    const QString b = addTrack("b.m4a");
    screen->reloadData();
    ASSERT_EQ(screen->numberOfRows(), 3);
    EXPECT_EQ(screen->cellForRow(0)->nameLabel->text(), "Default");
    // The built-in track tells no date (its record's is a sort key past now) and no size.
    EXPECT_EQ(screen->cellForRow(0)->sizeLabel->text(), QString());
    EXPECT_EQ(screen->cellForRow(0)->creationLabel->text(), QString());
    // A row's number is the track's index in the manager's list. Looking it up by name keeps the
    // test free of assumptions about how the two imports are sorted, and of the shift after a
    // delete.
    const auto rowOf = [&](const QString& name) {
        const auto list = manager->tracks();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].lastPathComponent == name) return i;
        return -1;
    };
    EXPECT_EQ(screen->cellForRow(rowOf(b))->nameLabel->text(), b);
    // An imported track tells its day and its size.
    const QFileInfo bFile(QDir(folder).filePath(b));
    EXPECT_EQ(screen->cellForRow(rowOf(b))->sizeLabel->text(), QLocale().formattedDataSize(bFile.size()));
    EXPECT_TRUE(screen->cellForRow(rowOf(b))->creationLabel->text().startsWith(QStringLiteral("created ")));
    // The rule behind the table: a track that is the whole selection may not be deleted, as that
    // would leave nothing selected. With {a} selected, a is locked and b is free; with {a, b}
    // either may go, because the other remains.
    struct Case {
        const char* name;
        QStringList selected;
        bool a, b;  // deletable
    } cases[] = {
        {"nothing selected", {}, true, true},
        {"one selected", {a}, false, true},
        {"two selected", {a, b}, true, true},
        {"only the built-in track", {defaultKey}, true, true},
    };
    for (const Case& c : cases) {
        select(c.selected);
        EXPECT_FALSE(screen->canEditRow(0)) << c.name;
        EXPECT_EQ(screen->canEditRow(rowOf(a)), c.a) << c.name;
        EXPECT_EQ(screen->canEditRow(rowOf(b)), c.b) << c.name;
    }
    // A selected track deleted while two are selected leaves the other.
    select({a, b});
    screen->commitDelete(rowOf(a));
    EXPECT_EQ(selection(), QStringList{b});
    EXPECT_EQ(trackNames(), QStringList{b});
    // Row 0 refuses deletion even when the commit is called directly, past canEditRow: the
    // built-in track and b are still there afterwards.
    screen->commitDelete(0);
    EXPECT_EQ(screen->numberOfRows(), 2);
}

TEST_F(AudioTracksTest, SelectingDeselectingAndPlayingAreSeparate) {
    const QString a = addTrack("a.m4a");
    select({});
    // Row 1 is the one imported track. Selecting it twice must list it once, since a repeated name
    // would also upset the count that the delete rule depends on.
    screen->didSelectRow(1);
    screen->didSelectRow(1);
    EXPECT_EQ(selection(), QStringList{a});
    EXPECT_TRUE(screen->cellForRow(1)->isSelected());
    // The last selected row may be deselected: no music at all.
    screen->didDeselectRow(1);
    EXPECT_TRUE(selection().isEmpty());

    // Calls the button's handler directly, with the button as its own argument, to start the
    // preview without a mouse event.
    screen->cellForRow(1)->playButton->onTouchUpInside(screen->cellForRow(1)->playButton);
    ASSERT_TRUE(screen->audioPlayer);
    EXPECT_EQ(screen->audioPlayer->source(), QUrl::fromLocalFile(QDir(folder).filePath(a)));
    // Listening to a track must not select it; the selection is still empty from the deselect
    // above.
    EXPECT_TRUE(selection().isEmpty());
    screen->play(manager->tracks().first());
    EXPECT_EQ(screen->audioPlayer->source(), manager->defaultTrackUrl());

    // Going away stops the preview and writes the settings with the selection.
    select({defaultKey});
    screen->dismiss(false);
    settle();
    // The screen has been deleted, not just hidden, so nothing below may use it.
    EXPECT_FALSE(screen);
    // The settings may reach the database after the first read, so each round reads the document
    // afresh until the expected selection appears. The inner wait holds the round open until the
    // callback has filled its local variables.
    ASSERT_TRUE(testsupport::spinUntil([] {
        std::optional<QVariantMap> stored;
        bool done = false;
        platform::cloud::Database::database()
            ->document("users-v1/u1/devices/d1/settings/DeviceSettingsRoot")
            .getDocument([&](const auto& snapshot, const auto&) {
                if (snapshot && snapshot->exists()) stored = snapshot->data();
                done = true;
            });
        testsupport::spinUntil([&] { return done; });
        return stored && stored->value("audioTrackSelectedPathComponents").toStringList() == QStringList{defaultKey};
    }));
}

TEST_F(AudioTracksTest, AcceptedPicksAreReportedImportedAndSelected) {
    RecordingServer server;
    server.answer(200, "{}");
    pointSharedAt(server.base());
    signUp("op@example.com");
    // A new track replaces a selection that is empty or holds just the built-in track, and joins
    // any other. {default} becomes {new}, while {default, old} becomes {default, old, new}.
    struct Case {
        const char* name;
        QStringList before;
        bool keepsOld;
    } cases[] = {
        {"only the built-in track is replaced", {defaultKey}, false},
        {"an empty selection gets the new track", {}, false},
        {"other selections gain the new track", {defaultKey, "old"}, true},
    };
    const QString old = addTrack("old.m4a");
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList before = c.before;
        // The import chooses the stored name, so the table can only hold the placeholder "old".
        // The anchored pattern swaps that whole entry and leaves the built-in key alone.
        before.replaceInStrings(QRegularExpression("^old$"), old);
        select(before);
        const QUrl picked = pickedTone("we \"loud\".m4a");
        // Taken before the terms are accepted, because the import moves the picked file away.
        const auto crc = AudioViewController::fileChecksum(picked.toLocalFile());
        ASSERT_TRUE(crc);
        Alert* terms = pickAndWait({picked});
        ASSERT_TRUE(terms);
        EXPECT_EQ(terms->alertTitle(), "Add Track?");
        // The mux test's output has to be gone by the time the terms are shown, before any answer.
        EXPECT_TRUE(testFiles().isEmpty());
        const QStringList tracksBefore = trackNames();
        terms->trigger(0);
        settle();
        const auto reportsSent = [&] {
            std::vector<Recorded> sent;
            // Other requests may reach the same server, so only those to the report path are
            // counted.
            for (const Recorded& r : server.recorded())
                if (r.path == "/api-v1/user/report-audio-data") sent.push_back(r);
            return sent;
        };
        // The server keeps its record through all the cases, so each case waits for one report
        // more than the last.
        ASSERT_TRUE(testsupport::spinUntil([&] { return int(reportsSent().size()) == reports + 1; }));
        ++reports;
        const Recorded report = reportsSent().back();
        EXPECT_EQ(report.path, "/api-v1/user/report-audio-data");
        // The report carries the name of the picked file with its quotes escaped, not the name
        // under which the track is stored.
        EXPECT_EQ(QByteArray::fromStdString(report.body),
                  "[{ \"name\": \"we \\\"loud\\\".m4a\", \"crc32\": " + QByteArray::number(*crc) + " }]");
        // Tracks from earlier cases are still there, so the new one is found by taking away the
        // names listed before the terms were accepted.
        QStringList added = trackNames();
        for (const QString& t : tracksBefore) added.removeAll(t);
        ASSERT_EQ(added.size(), 1);
        EXPECT_EQ(selection(), (c.keepsOld ? before : QStringList()) << added.first());
    }
}

TEST_F(AudioTracksTest, ThePickerCopiesSoTheOperatorsFileStays) {
    RecordingServer server;
    server.answer(200, "{}");
    pointSharedAt(server.base());
    signUp("op@example.com");
    const QUrl original = pickedTone("mine.m4a");
    screen->presentDocumentPicker();
    auto* dialog = screen->view()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    dialog->selectFile(original.toLocalFile());
    // accept() is protected in QFileDialog, so it is invoked by name; the direct connection runs
    // it before this call returns.
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    Alert* terms = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (terms = qobject_cast<Alert*>(screen->presentedViewController())); }, 60000));
    terms->trigger(0);
    settle();
    // An import moves the file it is handed, so the original survives only if the screen was given
    // a copy.
    EXPECT_TRUE(QFileInfo::exists(original.toLocalFile()));
    ASSERT_EQ(trackNames().size(), 1);
    // The stored name continues after the original base name, so the test compares just the
    // beginning.
    EXPECT_TRUE(trackNames().first().startsWith("mine-"));
}

TEST_F(AudioTracksTest, CancelOrAFailedTestAddsNothing) {
    RecordingServer server;
    server.answer(200, "{}");
    pointSharedAt(server.base());
    signUp("op@example.com");
    select({defaultKey});

    // Two files of the same name are one pick and lead to one question, and Cancel must drop them
    // both.
    Alert* terms = pickAndWait({pickedTone("a.m4a"), pickedTone("a.m4a")});
    ASSERT_TRUE(terms);
    EXPECT_EQ(terms->alertTitle(), "Add Track?");
    terms->trigger(1);  // Cancel
    settle();
    EXPECT_TRUE(trackNames().isEmpty());
    EXPECT_TRUE(testFiles().isEmpty());

    // One good file and one that cannot be muxed: the error, after the cover has gone.
    Alert* error = pickAndWait({pickedTone("b.m4a"), pickedBytes("bad.mp3", "not audio at all")});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->alertTitle(), "Error");
    EXPECT_EQ(error->message(),
              "This device cannot use that audio file. Please use an MP3, WAV, or other audio file compatible with iOS.");
    EXPECT_TRUE(testFiles().isEmpty());
    EXPECT_FALSE(screen->view()->findChild<SpinnerView*>());
    error->trigger(0);
    settle();
    EXPECT_TRUE(trackNames().isEmpty());
    EXPECT_EQ(selection(), QStringList{defaultKey});
    // The record covers both picks, so neither the cancelled one nor the failed one may have sent
    // a report.
    for (const Recorded& r : server.recorded()) EXPECT_NE(r.path, "/api-v1/user/report-audio-data");
}

TEST_F(AudioTracksTest, AFileThatCannotBeImportedIsNotSelected) {
    RecordingServer server;
    server.answer(200, "{}");
    pointSharedAt(server.base());
    signUp("op@example.com");
    select({defaultKey});
    const QUrl gone = pickedTone("gone.m4a");
    const QUrl kept = pickedTone("kept.m4a");
    Alert* terms = pickAndWait({gone, kept});
    ASSERT_TRUE(terms);
    // The copy vanishes before the operator agrees: its move fails.
    ASSERT_TRUE(QFile::remove(gone.toLocalFile()));
    terms->trigger(0);
    settle();
    ASSERT_EQ(trackNames().size(), 1);
    EXPECT_TRUE(trackNames().first().startsWith("kept-"));
    // The built-in track was the whole selection, so the imported file replaces it, and the lost
    // file leaves no name behind.
    EXPECT_EQ(selection(), trackNames());
}

}  // namespace
