// DIDL-Lite items of a Panasonic camera's Browse answer: the files each
// picture gives, the RAW file that cannot be fetched, and the camera's own
// recorded listing.

#include "TarnwellCore/Panasonic/PanasonicDIDLItem.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// Puts the profile in a semicolon-separated parameter of its own, after the DLNA ones. The DLNA
// profile stays JPEG_LRG even for a RAW resource, so PANASONIC.COM_PN is what tells the resources
// apart. Profile and url go in unescaped and must hold no character that XML reserves.
QByteArray res(const QByteArray& profile, const QByteArray& url) {
    return "<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;PANASONIC.COM_PN=" + profile + "\">" +
           url + "</res>";
}

// The thumbnail and the preview are both required: the "no thumbnail" and "no preview" cases below
// get no files even though a full-size JPEG is listed.
const QByteArray thumbnail = res("CAM_TN", "http://127.0.0.5:50001/DT1234.JPG");
const QByteArray preview = res("CAM_LRGTN", "http://127.0.0.5:50001/DL1234.JPG");

// Wraps the resources in a listing of one item titled P1000123, the title the expected file names
// are built from. The defaults describe an unrestricted, writable item 1234, so a test changes
// just the part it is about; an empty writeStatus leaves that element out altogether.
PanasonicDIDLParse parse(const QByteArray& inner, const QByteArray& attributes = "id=\"1234\" restricted=\"0\"",
                         const QByteArray& writeStatus = "<upnp:writeStatus>WRITABLE</upnp:writeStatus>") {
    const QByteArray xml = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item " +
                           attributes + "><dc:title>P1000123</dc:title>" + writeStatus + inner + "</item></DIDL-Lite>";
    const auto document = TWLXMLDocument::parse(xml);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. Malformed XML therefore fails here and goes on with an empty
    // parse.
    EXPECT_TRUE(document);
    return document ? parseDIDLItem(document->root().firstChild("item")) : PanasonicDIDLParse{};
}

// An absent list and an empty one both come out as an empty result, which is why the callers also
// check has_value().
QStringList handles(const PanasonicDIDLParse& parsed) {
    QStringList result;
    if (parsed.files)
        for (const auto& file : *parsed.files) result << file.handle;
    return result;
}

}  // namespace

TEST(PanasonicDIDL, ResourcesGiveRawRawJpegAndJpegFilesInThatOrder) {
    struct Case {
        const char* what;
        QByteArray inner;
        QStringList handles;
        bool inaccessible;
    };
    const QByteArray raw = res("CAM_RAW", "http://127.0.0.5:50001/DO1234.RW2");
    const QByteArray rawJpeg = res("CAM_RAW_JPG", "http://127.0.0.5:50001/DO1234.JPG");
    const QByteArray jpeg = res("CAM_ORG", "http://127.0.0.5:50001/DO1234.JPG");
    // A handle is the item's id plus a suffix for the kind of file. A CAM_RAW resource whose
    // address ends in ".JPG" gives no file and sets hasInaccessibleImage, while the JPEG beside it
    // is still offered. The comparison minds case: ".jpg" counts as a normal RAW file. The profile
    // must stand in a parameter of its own and under the maker's name, so the fused and the
    // DLNA-only forms give nothing, and neither does a resource without protocolInfo.
    const Case cases[] = {
        {"all three", thumbnail + preview + raw + rawJpeg + jpeg, {"1234-raw", "1234-raw-jpeg", "1234-jpeg"}, false},
        {"RAW listed as JPG", thumbnail + preview + res("CAM_RAW", "http://127.0.0.5:50001/DO1234.JPG") + jpeg, {"1234-jpeg"}, true},
        {"RAW listed as JPG alone", thumbnail + preview + res("CAM_RAW", "http://127.0.0.5:50001/DO1234.JPG"), {}, true},
        {"RAW listed as jpg", thumbnail + preview + res("CAM_RAW", "http://127.0.0.5:50001/DO1234.jpg"), {"1234-raw"}, false},
        {"no thumbnail", preview + jpeg, {}, false},
        {"no preview", thumbnail + jpeg, {}, false},
        {"maker parameter fused with the fourth field",
         thumbnail + preview + "<res protocolInfo=\"http-get:*:image/jpeg:PANASONIC.COM_PN=CAM_ORG\">http://127.0.0.5:50001/DO1234.JPG</res>",
         {}, false},
        {"only the DLNA profile", thumbnail + preview + "<res protocolInfo=\"http-get:*:image/jpeg:x;DLNA.ORG_PN=CAM_ORG\">http://127.0.0.5:50001/DO1234.JPG</res>",
         {}, false},
        {"no protocolInfo", thumbnail + preview + "<res>http://127.0.0.5:50001/DO1234.JPG</res>", {}, false},
        {"not an address", thumbnail + preview + res("CAM_ORG", "not a url") , {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse(c.inner);
        EXPECT_EQ(handles(parsed), c.handles);
        // With nothing to offer the parse leaves files unset instead of returning an empty list.
        EXPECT_EQ(parsed.files.has_value(), !c.handles.isEmpty());
        EXPECT_EQ(parsed.hasInaccessibleImage, c.inaccessible);
    }
    const auto all = parse(thumbnail + preview + raw + rawJpeg + jpeg);
    ASSERT_TRUE(all.files);
    // The three files belong to one picture, so they share its id, thumbnail and preview and
    // differ in name, handle and original address.
    for (const auto& file : *all.files) {
        EXPECT_EQ(file.originalImageId, "1234");
        EXPECT_EQ(file.thumbnailUrl, QUrl("http://127.0.0.5:50001/DT1234.JPG"));
        EXPECT_EQ(file.previewUrl, QUrl("http://127.0.0.5:50001/DL1234.JPG"));
        EXPECT_FALSE(file.isProtected);
    }
    EXPECT_EQ((*all.files)[0].name, "P1000123.RW2");
    EXPECT_EQ((*all.files)[0].originalUrl, QUrl("http://127.0.0.5:50001/DO1234.RW2"));
    EXPECT_EQ((*all.files)[2].name, "P1000123.JPG");
}

TEST(PanasonicDIDL, AttributesTitleAndWriteStatusDecideWhetherThereAreFiles) {
    const QByteArray inner = thumbnail + preview + res("CAM_ORG", "http://127.0.0.5:50001/DO1234.JPG");
    struct Case {
        QByteArray attributes, writeStatus;
        std::optional<bool> isProtected;  // none: no files
    };
    // Anything but the exact text WRITABLE means protected, including lower case and an empty
    // element, but a missing element means no files at all. In the same way restricted must be
    // present and be "0", and the id must be present.
    const Case cases[] = {
        {"id=\"1234\" restricted=\"0\"", "<upnp:writeStatus>WRITABLE</upnp:writeStatus>", false},
        {"id=\"1234\" restricted=\"0\"", "<upnp:writeStatus>writable</upnp:writeStatus>", true},
        {"id=\"1234\" restricted=\"0\"", "<upnp:writeStatus>NOT_WRITABLE</upnp:writeStatus>", true},
        {"id=\"1234\" restricted=\"0\"", "<upnp:writeStatus/>", true},
        {"id=\"1234\" restricted=\"0\"", "", std::nullopt},
        {"id=\"1234\" restricted=\"1\"", "<upnp:writeStatus>WRITABLE</upnp:writeStatus>", std::nullopt},
        {"id=\"1234\" restricted=\"true\"", "<upnp:writeStatus>WRITABLE</upnp:writeStatus>", std::nullopt},
        {"id=\"1234\"", "<upnp:writeStatus>WRITABLE</upnp:writeStatus>", std::nullopt},
        {"restricted=\"0\"", "<upnp:writeStatus>WRITABLE</upnp:writeStatus>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes.toStdString() + " " + c.writeStatus.toStdString());
        const auto parsed = parse(inner, c.attributes, c.writeStatus);
        // Must stop on a mismatch: once both optionals agree, a parse with files guarantees that
        // c.isProtected can be dereferenced below.
        ASSERT_EQ(parsed.files.has_value(), c.isProtected.has_value());
        if (parsed.files) {
            EXPECT_EQ(parsed.files->first().isProtected, *c.isProtected);
        }
    }
    // The later of two resources with one profile wins; a ".raw" file is named ".RW2", trimmed.
    const auto twice = parse(thumbnail + preview + res("CAM_ORG", "http://127.0.0.5:50001/A.JPG") +
                             res("CAM_ORG", "http://127.0.0.5:50001/B.JPG") + res("CAM_RAW", "http://127.0.0.5:50001/DO1234.raw%20"));
    // The RAW resource is listed last here and still comes first in the result, so the order
    // follows the kind of file and not the listing. Three resources make two files because the two
    // CAM_ORG entries collapse into one.
    ASSERT_TRUE(twice.files);
    ASSERT_EQ(twice.files->size(), 2);
    EXPECT_EQ(twice.files->at(0).name, "P1000123.RW2");
    EXPECT_EQ(twice.files->at(1).originalUrl, QUrl("http://127.0.0.5:50001/B.JPG"));
}

TEST(PanasonicDIDL, KnownTypesFollowTheAddressExtension) {
    // The extension is compared without regard to case, as "Jpeg" shows, and an address without an
    // extension is not taken for a video.
    EXPECT_TRUE(isKnownImageType(QUrl("http://h/P1.RW2")));
    EXPECT_TRUE(isKnownImageType(QUrl("http://h/P1.Jpeg")));
    EXPECT_FALSE(isKnownImageType(QUrl("http://h/P1.MTS")));
    EXPECT_TRUE(isKnownVideoType(QUrl("http://h/P1.MTS")));
    EXPECT_FALSE(isKnownVideoType(QUrl("http://h/P1")));
}

TEST(PanasonicDIDL, TheCamerasRecordedListingGivesOneJpegPerPictureAndNothingForAMovie) {
    const auto document = TWLXMLDocument::parse(panasonicsim::fixture("tz91-browse-didl.xml"));
    ASSERT_TRUE(document);
    const auto items = document->root().children("item");
    ASSERT_EQ(items.size(), 50);
    QStringList all;
    int movies = 0;
    for (const auto& item : items) {
        const auto parsed = parseDIDLItem(item);
        EXPECT_FALSE(parsed.hasInaccessibleImage);
        // Movies are recognised by the start of their class, so that subclasses of videoItem count
        // too. They must leave the loop here, since the checks below demand a file.
        if (item.firstChild("class").text().startsWith("object.item.videoItem")) {
            ++movies;
            EXPECT_FALSE(parsed.files);
            continue;
        }
        ASSERT_TRUE(parsed.files) << item.attribute("id").value_or("?").toStdString();
        ASSERT_EQ(parsed.files->size(), 1);
        all << parsed.files->first().handle;
        EXPECT_EQ(parsed.files->first().originalUrl.port(), 50001);
    }
    // Without a movie in the recording the branch above would never run and the test would prove
    // less than its name says.
    EXPECT_GT(movies, 0);
    EXPECT_EQ(all.size() + movies, 50);
    EXPECT_EQ(all.first(), "1030094-jpeg");
    // Copies the file out, because the parse result it lives in is a temporary that is gone at the
    // end of this statement.
    const auto first = parseDIDLItem(items.first()).files->first();
    EXPECT_EQ(first.name, "103-0094.JPG");
    EXPECT_EQ(first.thumbnailUrl, QUrl("http://192.168.54.1:50001/DT1030094.JPG"));
    EXPECT_EQ(first.previewUrl, QUrl("http://192.168.54.1:50001/DL1030094.JPG"));
}
