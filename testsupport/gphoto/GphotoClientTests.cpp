// gphoto2, a PTP/IP client written against real cameras, run as a program
// against each simulated camera process with three files on its card: what
// it reads of the camera (model, settings, files, a shot, a live-view
// picture) must be what the simulator holds.

#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonShotFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

struct Setting {
    const char* key;    // gphoto2's name of the setting
    const char* value;  // what the profile holds
};

struct CameraProfile {
    const char* name;   // camera_simulator's profile
    const char* port;   // gphoto2's port
    const char* model;  // as the summary names it
    Setting iso, shutterSpeed, aperture;
    bool card;  // the simulator takes files on its card
    const char* driver = nullptr;  // gphoto2's --camera, where the port does not tell it
};

const CameraProfile cameras[] = {
    {"canon", "ptpip:127.0.0.2", "Canon EOS R6", {"iso", "100"}, {"shutterspeed", "1/125"}, {"aperture", "5.6"}, true},
    {"nikon", "ptpip:127.0.0.2", "Z 6", {"iso", "160"}, {"shutterspeed", "0.0400s"}, {"f-number", "f/4"}, true},
    // Over Wi-Fi gphoto2 knows a Fujifilm camera's settings by their codes in its capability list only
    // (1/125 s: 0x8001E848, which it prints signed).
    {"fujifilm", "ptpip:127.0.0.2:55740", "X-T4", {"d02a", "200"}, {"d240", "-2147358648"}, {"5007", "560"}, true, "Fuji X (WLAN)"},
    {"adaptable", "ptpip:127.0.0.2", "Adaptable Sim", {"iso", "100"}, {"shutterspeed", "0.0167s"}, {"f-number", "f/5.6"}, true},
    {"sonyptp", "ptpip:127.0.0.2", "ILCE-7SM3", {"iso", "100"}, {"shutterspeed", "1/125"}, {"f-number", "f/5.6"}, false},
};

enum class Check { summary, listConfig, iso, shutterSpeed, aperture, listFiles, getAllFiles, capture, preview };

struct CheckName {
    Check check;
    const char* name;
};
const CheckName checks[] = {{Check::summary, "summary"},
                            {Check::listConfig, "list_config"},
                            {Check::iso, "iso"},
                            {Check::shutterSpeed, "shutter_speed"},
                            {Check::aperture, "aperture"},
                            {Check::listFiles, "list_files"},
                            {Check::getAllFiles, "get_all_files"},
                            {Check::capture, "capture"},
                            {Check::preview, "preview"}};

// Cases gphoto2 does not pass, each with its reason: where the client of
// this project follows its own documented protocol against gphoto2's, or the
// camera offers nothing of the kind. No check: every check.
struct KnownFailure {
    const char* profile;
    std::optional<Check> check;
    const char* reason;
};
const KnownFailure knownFailures[] = {
    // The client's protocol: descriptions of version 300 carry two value lists.
    {"sonyptp", Check::listConfig,
     "0x9209 descriptions of protocol version 300 carry two enumerations (settable and readable values), as the client "
     "reads them; gphoto2 2.5.30 reads one and finds none of the settings: \"iso not found in configuration tree.\""},
    {"sonyptp", Check::iso, "two enumerations per description (version 300): \"iso not found in configuration tree.\""},
    {"sonyptp", Check::shutterSpeed,
     "two enumerations per description (version 300): \"shutterspeed not found in configuration tree.\""},
    {"sonyptp", Check::aperture, "two enumerations per description (version 300): \"f-number not found in configuration tree.\""},
    {"sonyptp", Check::capture,
     "two enumerations per description (version 300): gphoto2 finds no compression setting: \"ERROR: Could not capture image.\""},
    // The adaptable camera's live view is its own operation.
    {"adaptable", Check::preview,
     "the camera's live view is its own operation 0x9203, unknown to gphoto2: \"*** Error (-6: 'Unsupported operation') ***\""},
    // Fujifilm over Wi-Fi: the client's own live-view packets.
    {"fujifilm", Check::preview,
     "the client reads the live-view packets on 55742 with a 16-bit length where gphoto2 reads 32 bits (\"PTP I/O Error\" in "
     "ptp_fujiptpip_jpeg)"},
    // What the camera does not offer: a body in remote control over PTP/IP lists no storage operation (no
    // GetStorageIDs in its DeviceInfo), so gphoto2 gets "PTP Operation Not Supported".
    {"sonyptp", Check::listFiles, "in remote control the camera lists no storage (no GetStorageIDs in its DeviceInfo)"},
    {"sonyptp", Check::getAllFiles, "in remote control the camera lists no storage (no GetStorageIDs in its DeviceInfo)"},
};

struct Case {
    const CameraProfile* camera;
    const CheckName* check;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.camera->name << ' ' << c.check->name; }

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const CameraProfile& camera : cameras)
        for (const CheckName& check : checks) cases.push_back({&camera, &check});
    return cases;
}

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString output;  // standard output and error, capped
};

// Bytes kept of one program's output: the longest listing is a few KiB.
constexpr qsizetype outputCap = 1 << 20;

// Runs a program to its end or the time-out (then killed), keeping the
// first outputCap bytes of what it writes.
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& folder, int timeoutMs) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);  // gphoto2 keeps its settings there
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    ProgramRun run;
    if (!process.waitForStarted(10000)) {
        run.output = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return run;
    }
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (process.state() == QProcess::Running && waited.elapsed() < timeoutMs) {
        process.waitForReadyRead(int(std::min<qint64>(500, timeoutMs - waited.elapsed() + 1)));
        const QByteArray more = process.readAll();
        output += more.left(std::max<qsizetype>(0, outputCap - output.size()));
    }
    if (process.state() == QProcess::Running) {
        process.kill();
        process.waitForFinished(5000);
        output += QStringLiteral("\n[killed after %1 ms]").arg(timeoutMs).toUtf8();
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    output += process.readAll().left(std::max<qsizetype>(0, outputCap - output.size()));
    run.output = QString::fromUtf8(output);
    return run;
}

// A simulated camera process; ended at the end of the test whatever happened.
class CameraProcess {
public:
    bool start(const CameraProfile& camera, const QStringList& cardFiles, QString* why) {
        process_.setProgram(QStringLiteral(TOLVA_CAMERA_SIMULATOR));
        QStringList arguments{"--profile", camera.name, "--address", "127.0.0.2", "--announce-to", "127.0.0.1:0"};
        for (const QString& file : cardFiles) arguments << "--card-file" << file;
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            *why = process_.errorString();
            return false;
        }
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        while (!output.contains("ready") && waited.elapsed() < 60000 && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(500);
            output += process_.readAllStandardOutput().left(4096);
        }
        *why = QString::fromLocal8Bit(output + process_.readAllStandardError().left(4096));
        return output.contains("ready");
    }
    ~CameraProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
};

// The three files of the card: two photos of different sizes (one over
// 1 MiB, which clients fetch in parts) and a small movie-like file.
struct CardFile {
    QString name;
    QByteArray bytes;
};
QList<CardFile> cardFiles() {
    QByteArray large = testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(3000, 2000)), 1, 100);
    // Past 1 MiB whatever the encoder makes of the picture: bytes after the JPEG's end.
    while (large.size() < (1 << 20) + 4096) large.append(QByteArray(4096, char(large.size() % 251)));
    QByteArray clip(70000, '\0');
    for (qsizetype i = 0; i < clip.size(); ++i) clip[i] = char((i * 7 + i / 256) & 0xFF);
    return {{QStringLiteral("IMG_0901.JPG"), testsupport::jpegWithOrientation(testsupport::markedPicture(QSize(640, 480)), 1)},
            {QStringLiteral("IMG_0902.JPG"), large},
            {QStringLiteral("MVI_0903.MOV"), clip}};
}

class GphotoClient : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("gphoto2")).isEmpty()) GTEST_SKIP() << "gphoto2 is not installed";
        if (!qEnvironmentVariableIsSet("TOLVA_TEST_NETWORK_ENTERED"))
            GTEST_SKIP() << "no network namespace of its own: the camera's fixed port would be shared";
        for (const KnownFailure& f : knownFailures)
            if ((!f.check || *f.check == GetParam().check->check) && QLatin1String(f.profile) == QLatin1String(GetParam().camera->name))
                GTEST_SKIP() << f.reason;
        ASSERT_TRUE(card_.isValid() && work_.isValid());
        files_ = cardFiles();
        QStringList paths;
        for (const CardFile& f : files_) {
            QFile file(QDir(card_.path()).filePath(f.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(f.bytes), f.bytes.size());
            paths << file.fileName();
        }
        QString why;
        ASSERT_TRUE(camera_.start(*GetParam().camera, GetParam().camera->card ? paths : QStringList{}, &why))
            << "the simulator did not start: " << why.toStdString();
    }

    // gphoto2 on the camera with these arguments, in the work folder.
    ProgramRun gphoto(const QStringList& arguments, int timeoutMs = 60000) {
        QStringList all{QStringLiteral("--port"), QLatin1String(GetParam().camera->port)};
        if (const char* driver = GetParam().camera->driver) all << QStringLiteral("--camera") << QLatin1String(driver);
        return runProgram(QStringLiteral("gphoto2"), all + arguments, work_.path(), timeoutMs);
    }
    static void expectSucceeded(const ProgramRun& run) {
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.output.toStdString();
    }
    void expectSetting(const Setting& setting) {
        const ProgramRun run = gphoto({QStringLiteral("--get-config"), QLatin1String(setting.key)});
        expectSucceeded(run);
        EXPECT_TRUE(run.output.contains(QStringLiteral("Current: ") + QLatin1String(setting.value) + '\n'))
            << "expected " << setting.value << " in:\n" << run.output.toStdString();
    }
    // The files gphoto2 wrote into the work folder.
    QStringList downloaded() const { return QDir(work_.path()).entryList(QDir::Files, QDir::Name); }

    testsupport::TestEnvironment environment_{testsupport::TestEnvironment::Time::real};
    QTemporaryDir card_;
    QTemporaryDir work_;
    QList<CardFile> files_;
    CameraProcess camera_;
};

TEST_P(GphotoClient, ReadsWhatTheSimulatorHolds) {
    const CameraProfile& camera = *GetParam().camera;
    switch (GetParam().check->check) {
    case Check::summary: {
        const ProgramRun run = gphoto({QStringLiteral("--summary")});
        expectSucceeded(run);
        EXPECT_TRUE(run.output.contains(QLatin1String(camera.model))) << run.output.toStdString();
        break;
    }
    case Check::listConfig: {
        const ProgramRun run = gphoto({QStringLiteral("--list-config")});
        expectSucceeded(run);
        for (const Setting& s : {camera.iso, camera.shutterSpeed, camera.aperture})
            EXPECT_TRUE(run.output.contains(QLatin1Char('/') + QLatin1String(s.key) + QLatin1Char('\n')))
                << s.key << " missing in:\n" << run.output.toStdString();
        break;
    }
    case Check::iso: expectSetting(camera.iso); break;
    case Check::shutterSpeed: expectSetting(camera.shutterSpeed); break;
    case Check::aperture: expectSetting(camera.aperture); break;
    case Check::listFiles: {
        const ProgramRun run = gphoto({QStringLiteral("--list-files")});
        expectSucceeded(run);
        for (const CardFile& f : files_)
            EXPECT_TRUE(run.output.contains(f.name))
                << f.name.toStdString() << " missing in:\n" << run.output.toStdString();
        break;
    }
    case Check::getAllFiles: {
        const ProgramRun run = gphoto({QStringLiteral("--get-all-files")}, 120000);
        expectSucceeded(run);
        for (const CardFile& f : files_) {
            QFile file(QDir(work_.path()).filePath(f.name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << f.name.toStdString() << " not downloaded:\n" << run.output.toStdString();
            EXPECT_TRUE(file.readAll() == f.bytes) << f.name.toStdString() << " differs from the card's";
        }
        break;
    }
    case Check::capture: {
        const ProgramRun run = gphoto({QStringLiteral("--capture-image-and-download")}, 120000);
        expectSucceeded(run);
        const QStringList files = downloaded();
        ASSERT_FALSE(files.isEmpty()) << "no shot downloaded:\n" << run.output.toStdString();
        // The simulators' shot: the marked picture, its corner in the mark's colour.
        QImage shot(QDir(work_.path()).filePath(files.first()));
        ASSERT_FALSE(shot.isNull()) << files.first().toStdString() << " is no picture";
        EXPECT_EQ(shot.size(), QSize(1800, 1200));
        EXPECT_LT(qAbs(QColor(shot.pixel(100, 100)).red() - testsupport::markColor.red()), 40);
        break;
    }
    case Check::preview: {
        const ProgramRun run = gphoto({QStringLiteral("--capture-preview")});
        expectSucceeded(run);
        const QStringList files = downloaded();
        ASSERT_FALSE(files.isEmpty()) << "no preview written:\n" << run.output.toStdString();
        QFile file(QDir(work_.path()).filePath(files.first()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8")) << files.first().toStdString() << " is no JPEG";
        QImage preview;
        EXPECT_TRUE(preview.loadFromData(bytes, "JPEG")) << files.first().toStdString() << " does not decode";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Simulators, GphotoClient, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.camera->name) + "_" + info.param.check->name;
                         });

}  // namespace
