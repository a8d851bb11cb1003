// Video metadata from small movies that the ffmpeg program makes for the test.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/VideoHelpers.h"
#include "TarnwellCore/UtilityHelpers/VideoMetadataImpl.h"
#include "platform/foundation/Folders.h"
#include "testsupport/MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace TarnwellCore;

namespace {

struct Loaded {
    std::shared_ptr<TWLVideoMetadata> metadata;
    std::optional<platform::Error> error;
    bool onMain = false;
    bool done = false;
};

// Runs one loadMetadata call and waits for its handler. Start receives the handler and passes it
// on, so the same helper serves both the URL and the bytes overload. If no answer comes in time,
// metadata and error both stay empty and the caller's ASSERT ends the test.
template <class Start>
Loaded load(Start start) {
    Loaded l;
    start([&](const auto& metadata, const auto& error) {
        l = {metadata, error, platform::DispatchQueue::main()->isCurrent(), true};
    });
    // Checked before the loop spins: the handler must arrive later through the queue, even for
    // input that is refused at once.
    EXPECT_FALSE(l.done) << "handler ran on the caller's stack";
    EXPECT_TRUE(testsupport::spinUntil([&] { return l.done; }, 20000));
    return l;
}

// Makes a file with the ffmpeg program; empty when it is not installed.
QString makeMovie(const QTemporaryDir& dir, const QString& name, const QStringList& args) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return {};
    const QString path = dir.filePath(name);
    QProcess p;
    // The output path goes last, after the options that apply to it. With -y an existing file is
    // overwritten, so ffmpeg does not stop to ask.
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path});
    // A timeout after 60 seconds or a non-zero exit code also gives an empty path, so a missing
    // encoder skips the test instead of failing it.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return path;
}

}  // namespace

TEST(VideoMetadata, FromAFileAndFromBytes) {
    QTemporaryDir dir;
    // The generated clip fixes the values expected below: 320x240 pixels, 25 frames a second, 2
    // seconds, thus about 50 frames.
    const QString mp4 = makeMovie(dir, "clip.mp4",
                                  {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg4"});
    if (mp4.isEmpty()) GTEST_SKIP() << "the ffmpeg program cannot make the fixture";
    const auto main = platform::DispatchQueue::main();

    const Loaded fromFile = load([&](auto h) { VideoHelpers::loadMetadata(QUrl::fromLocalFile(mp4), main, h); });
    ASSERT_TRUE(fromFile.metadata) << (fromFile.error ? fromFile.error->code : 0);
    EXPECT_TRUE(fromFile.onMain);
    EXPECT_EQ(fromFile.metadata->frameSize(), QSize(320, 240));
    EXPECT_NEAR(fromFile.metadata->frameRate(), 25.0, 0.01);
    EXPECT_NEAR(fromFile.metadata->duration(), 2.0, 0.1);
    // The code is packed with its first character in the highest byte: 0x6D is 'm' and 0x76 is
    // 'v'.
    EXPECT_EQ(fromFile.metadata->codec(), 0x6D703476u);  // 'mp4v'

    QFile file(mp4);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString temporary = platform::Folders::temporary();
    const Loaded fromBytes = load([&](auto h) { VideoHelpers::loadMetadata(bytes, "camera/MVI_0001.mp4", main, h); });
    ASSERT_TRUE(fromBytes.metadata);
    EXPECT_EQ(fromBytes.metadata->frameSize(), QSize(320, 240));
    // Lists only files directly in the folder, so subfolders do not count. Any unrelated file
    // there would fail the check too.
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty()) << "the temporary file is gone";

    const Loaded junk = load([&](auto h) { VideoHelpers::loadMetadata(QByteArray("not a movie"), "x.mov", main, h); });
    ASSERT_TRUE(junk.error);
    EXPECT_EQ(junk.error->code, rawValue(TWLErrorCode::UnsupportedFileFormat));
    // The temporary file must also be gone when loading fails.
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty());
}

TEST(VideoMetadata, RefusedInputs) {
    const auto main = platform::DispatchQueue::main();
    // Comes before the fixture is made, so this refusal is tested even where ffmpeg is absent.
    const Loaded remote = load([&](auto h) { VideoHelpers::loadMetadata(QUrl("http://camera/clip.mp4"), main, h); });
    ASSERT_TRUE(remote.error);
    EXPECT_EQ(remote.error->code, rawValue(TWLErrorCode::InvalidInput));

    QTemporaryDir dir;
    const QString audio = makeMovie(dir, "tone.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    if (audio.isEmpty()) GTEST_SKIP() << "the ffmpeg program cannot make the fixture";
    // A valid media file without a video track gives the same error as the junk bytes above.
    const Loaded audioOnly = load([&](auto h) { VideoHelpers::loadMetadata(QUrl::fromLocalFile(audio), main, h); });
    ASSERT_TRUE(audioOnly.error);
    EXPECT_EQ(audioOnly.error->code, rawValue(TWLErrorCode::UnsupportedFileFormat));
}

TEST(VideoMetadata, Description) {
    const VideoMetadataImpl m(QSizeF(1920, 1080), 29.97, 12.5, 0x61766331);
    // Rate and duration are printed with two decimals, so 12.5 becomes 12.50, while the size has
    // none.
    EXPECT_EQ(m.description(), "Frame size: 1920x1080, frame rate: 29.97, duration: 12.50, codec: 0x61766331");
}
