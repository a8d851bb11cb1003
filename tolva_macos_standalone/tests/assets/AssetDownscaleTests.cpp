// Downloaded images above 3088 px shrunk in place, everything else left as
// it came, with generated pictures in a folder of the test's own.
#include "assets/DownloadedImageDownscaler.h"
#include "testsupport/TestEnvironment.h"
#include "tests/imaging/ImagingTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Downloads lie in the template-t1 subfolder, while the downscaler is handed the folder above it.
class AssetDownscaleTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    QTemporaryDir dir;

    // The format is passed explicitly because some names, such as "abcdefghijkl-asset", have no
    // extension to take it from.
    QString write(const QString& name, QSize size, const char* format) {
        QDir().mkpath(dir.filePath("template-t1"));
        const QString path = dir.filePath("template-t1/" + name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 90));
        EXPECT_TRUE(image.save(path, format, 90));
        return path;
    }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Looks for working files directly in the folder given to the downscaler, not in its
    // subfolders; after each call none may remain.
    QStringList leftovers() const { return QDir(dir.path()).entryList({"resizing-*"}, QDir::Files); }
};

TEST_F(AssetDownscaleTest, LargeImagesShrinkToTheLongSide) {
    struct Case {
        const char* key;
        QSize size;
        const char* writtenAs;
        QSize expected;
        const char* format;  // of the rewritten file
    };
    // The long side becomes 3088 and the other follows in proportion: 4000x3000 gives 3000 * 3088
    // / 4000 = 2316, and 3089x100 gives 99.97, rounded to 100. The key decides the output format,
    // in either letter case, since the file name is the same in all rows.
    const Case cases[] = {
        {"events/a/frame.PNG", {4000, 3000}, "png", {3088, 2316}, "png"},
        {"events/a/frame.png", {3000, 4000}, "png", {2316, 3088}, "png"},
        {"events/a/photo.jpg", {4032, 3024}, "jpg", {3088, 2316}, "jpeg"},
        {"events/a/wide.jpg", {3089, 100}, "jpg", {3088, 100}, "jpeg"},
        // Named by an address that does not end in png: JPEG, whatever it held.
        {"https://cdn.example/preview?id=7", {3200, 3200}, "png", {3088, 3088}, "jpeg"},
    };
    for (const Case& c : cases) {
        const QString file = write("abcdefghijkl-asset", c.size, c.writtenAs);
        testing_support::LogCapture log;
        EXPECT_TRUE(DownloadedImageDownscaler::downscaleIfNeeded(dir.path(), c.key, file)) << c.key;
        // Size and format are read from the rewritten file itself, whose name says nothing about
        // its type. The reader reports "jpeg" where the writer was told "jpg".
        QImageReader reader(file);
        EXPECT_EQ(reader.size(), c.expected) << c.key;
        EXPECT_EQ(reader.format(), QByteArray(c.format)) << c.key;
        EXPECT_EQ(log.linesContaining("DownloadManager didDownload: resized image from size=").size(), 1) << c.key;
        EXPECT_EQ(log.linesContaining(QString("down to 3088.0px longside: w=%1 h=%2 isPng=%3")
                                          .arg(c.expected.width())
                                          .arg(c.expected.height())
                                          .arg(QByteArray(c.format) == "png" ? "true" : "false"))
                      .size(),
                  1)
            << c.key;
        EXPECT_TRUE(leftovers().isEmpty()) << c.key;
    }
}

// The 3088 px square is the boundary: it stays untouched, while the 3089 px picture of the test
// above is shrunk.
TEST_F(AssetDownscaleTest, EverythingElseIsLeftAsItCame) {
    const QString square = write("square.png", {3088, 3088}, "png");
    const QString small = write("small.jpg", {640, 480}, "jpg");
    const QString movie = dir.filePath("template-t1/clip.mp4");
    QFile f(movie);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length 12 is given because the data starts with zero bytes, which would end a C string.
    // The literal is split after \x18 because the f that follows is a hex digit and would join the
    // escape.
    f.write(QByteArray("\0\0\0\x18" "ftypmp42", 12) + QByteArray(2000, '\x01'));
    f.close();
    for (const auto& [key, file] : {std::pair{QString("a/square.png"), square}, std::pair{QString("a/small.jpg"), small},
                                    std::pair{QString("a/clip.mp4"), movie}}) {
        const QByteArray before = bytes(file);
        testing_support::LogCapture log;
        // True does not mean that something was resized: it is also the answer for a small picture
        // and for a file that is no image.
        EXPECT_TRUE(DownloadedImageDownscaler::downscaleIfNeeded(dir.path(), key, file)) << key.toStdString();
        EXPECT_EQ(bytes(file), before) << key.toStdString();
        // Only the movie is logged as not an image; pictures within the limit pass without this
        // line.
        EXPECT_EQ(log.linesContaining("DownloadManager didDownload: NOT an image - " + key).size(),
                  key.endsWith("mp4") ? 1 : 0);
        EXPECT_TRUE(log.linesContaining("resized image").isEmpty());
    }
    EXPECT_TRUE(leftovers().isEmpty());
    // A file that is not there is reported as missing.
    EXPECT_FALSE(DownloadedImageDownscaler::downscaleIfNeeded(dir.path(), "a/gone.png", dir.filePath("template-t1/gone.png")));
}

}  // namespace
