// A guest's session page, fetched at the address the upload announcement
// hands out: it lists exactly the session's files, each downloads as it was
// stored, and nothing of another session is reachable from it. A service
// on loopback only names no network address.
#include "GalleryEndpointFixture.h"

#include "platform/cloud/SessionPageRoutes.h"

#include <QRegularExpression>
#include <QUrl>
#include <random>

using namespace cloudtest;

namespace {

// The sequence of mt19937 is fixed by the C++ standard, so one seed gives the same bytes on each
// run. Each test file gets its own seed, which lets a mixed-up download show as a difference.
QByteArray randomBytes(int size, unsigned seed) {
    std::mt19937 generator(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes) c = char(generator());
    return bytes;
}

// A status of 0 stands for no HTTP answer at all, so it matches neither the 200 nor the 404 that
// the tests expect.
struct Fetched {
    int status = 0;
    std::string body;
    std::string contentType;
    std::string disposition;
};

// A GET of an absolute address, as a phone's browser makes it.
Fetched fetch(const QString& address) {
    const QUrl url(address);
    httplib::Client client(url.host().toStdString(), url.port());
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(30, 0);
    // The path stays percent-encoded as the page wrote it, and the query is put back by hand
    // because path() leaves it out: "/x?download=1" is requested as exactly that.
    const auto r = client.Get(url.path(QUrl::FullyEncoded).toStdString() + (url.hasQuery() ? "?" + url.query().toStdString() : ""));
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Content-Type"), r->get_header_value("Content-Disposition")};
}

class SessionPage : public GalleryEndpoints {
protected:
    // configure() copies this into the service's options, so a subclass has to change it before
    // the fixture's SetUp runs.
    QString host = QStringLiteral("127.0.0.1");
    void configure(BackendService::Options& options) override { options.host = host; }

    // Stores and announces a guest's file; the announcement's answer.
    QJsonObject announce(const QString& path, const QString& guest, const QByteArray& bytes, const QString& contentType) {
        // The bytes are stored first, then announced. The upload token is for t1/g1, so callers
        // pass paths under that gallery.
        store(path, uploadTokenFor("t1", "g1"), guest, bytes, contentType);
        const Reply r = post("/upload-v2/didUpload", {{"filePath", path}}, token);
        EXPECT_EQ(r.status, 200) << path.toStdString();
        return r.body;
    }
};

class SessionPageOnTheNetwork : public SessionPage {
protected:
    void SetUp() override {
        host = QStringLiteral("0.0.0.0");
        SessionPage::SetUp();
    }
};

TEST_F(SessionPageOnTheNetwork, ListsExactlyTheSessionsFilesAndDownloadsThemByteIdentical) {
    const auto network = service->networkAddress();
    if (!network) GTEST_SKIP() << "no network interface besides loopback";
    // QMap keeps its keys sorted, which the comparison with the sorted download names at the end
    // relies on.
    const QMap<QString, std::pair<QByteArray, QString>> files{
        {"GUEST-1_photo.jpg", {randomBytes(70000, 1), "image/jpeg"}},
        {"GUEST-1_loop.gif", {randomBytes(9000, 2), "image/gif"}},
        {"GUEST-1_boomerang.mp4", {randomBytes(150000, 3), "video/mp4"}},
    };
    QString sessionUrl;
    // Each announcement overwrites sessionUrl, so only the last one is fetched. That page must
    // still list all three files, because they belong to one guest.
    for (auto f = files.cbegin(); f != files.cend(); ++f) sessionUrl = announce("t1/g1/" + f.key(), "GUEST-1", f->first, f->second).value("sessionUrl").toString();
    const QJsonObject other = announce("t1/g1/GUEST-2_photo.jpg", "GUEST-2", randomBytes(5000, 4), "image/jpeg");

    // The address names the service's network address, not loopback.
    ASSERT_TRUE(sessionUrl.startsWith(*network + "/")) << sessionUrl.toStdString();
    const Fetched page = fetch(sessionUrl);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    const QString html = QString::fromStdString(page.body);
    EXPECT_TRUE(html.contains("name=\"viewport\""));
    // The mp4 is the one video; the jpg and the gif are the two images.
    EXPECT_EQ(html.count("<video"), 1);
    EXPECT_EQ(html.count("<img"), 2);
    EXPECT_FALSE(html.contains(other.value("mediaId").toString()));

    // Captures the link with its query. The captured address starts at the root, so the network
    // address is put in front before fetching.
    static const QRegularExpression link(QStringLiteral("href=\"([^\"]+\\?download=1)\""));
    QStringList downloaded;
    for (auto match = link.globalMatch(html); match.hasNext();) {
        const QString address = *network + match.next().captured(1);
        const Fetched file = fetch(address);
        ASSERT_EQ(file.status, 200) << address.toStdString();
        static const QRegularExpression named(QStringLiteral("filename=\"([^\"]+)\""));
        // Without a filename in the header the capture is empty, which is no key of files, and the
        // next assertion stops the test.
        const QString name = named.match(QString::fromStdString(file.disposition)).captured(1);
        ASSERT_TRUE(files.contains(name)) << file.disposition;
        EXPECT_TRUE(QByteArray::fromStdString(file.body) == files[name].first) << name.toStdString();
        downloaded << name;
    }
    downloaded.sort();
    // Comparing whole lists also catches a missing file or one linked twice, which the checks
    // inside the loop would let pass.
    EXPECT_EQ(downloaded, QStringList(files.keys()));
}

TEST_F(SessionPage, AnotherSessionsFilesAreNotReachable) {
    const QJsonObject mine = announce("t1/g1/GUEST-1_photo.jpg", "GUEST-1", randomBytes(5000, 5), "image/jpeg");
    const QJsonObject theirs = announce("t1/g1/GUEST-2_photo.jpg", "GUEST-2", randomBytes(5000, 6), "image/jpeg");
    // Gallery g2 has to exist, so that the 404 for a session requested under it comes from the
    // session not belonging there, not from an unknown gallery.
    setDoc(galleryStore, {"tenants-v1", "t1", "galleries", "g2"}, {{"name", "Other"}});
    const QString myPage = mine.value("sessionUrl").toString();
    const QString theirPage = theirs.value("sessionUrl").toString();
    // The key is the last segment of the page's address: ".../session/S/K" gives K.
    const QString myKey = myPage.section('/', -1);
    const QString mySession = mine.value("sessionId").toString();
    const QString theirSession = theirs.value("sessionId").toString();
    const QString base = service->baseAddress();
    // The three 200 rows show that both sessions and keys work, so each 404 comes from the
    // mismatch in its row. The changed key ends in "A", or in "B" if it already ended in "A", so
    // it always differs from the real one.
    struct Case {
        const char* what;
        QString address;
        int status;
    } cases[] = {
        {"own page", myPage, 200},
        {"own file", myPage + "/media/" + mine.value("mediaId").toString(), 200},
        {"their file from my page", myPage + "/media/" + theirs.value("mediaId").toString(), 404},
        {"their session with my key", base + "/gallery/t1/g1/session/" + theirSession + "/" + myKey, 404},
        {"their file under their session with my key", base + "/gallery/t1/g1/session/" + theirSession + "/" + myKey + "/media/" + theirs.value("mediaId").toString(), 404},
        {"my session in another gallery", base + "/gallery/t1/g2/session/" + mySession + "/" + myKey, 404},
        {"a key with one character changed", myPage.chopped(1) + (myPage.endsWith('A') ? "B" : "A"), 404},
        {"no key", base + "/gallery/t1/g1/session/" + mySession, 404},
        {"a short key", myPage.chopped(4), 404},
        {"their page with their own key", theirPage, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fetch(c.address).status, c.status) << c.address.toStdString();
    }
}

TEST_F(SessionPage, ALoopbackOnlyServiceNamesNoNetworkAddress) {
    EXPECT_FALSE(service->networkAddress());
    // Its page still answers on this machine.
    const QJsonObject mine = announce("t1/g1/GUEST-1_photo.jpg", "GUEST-1", randomBytes(5000, 7), "image/jpeg");
    EXPECT_TRUE(mine.value("sessionUrl").toString().startsWith(service->baseAddress() + "/"));

    struct Case {
        const char* host;
        std::optional<QString> address;
    } cases[] = {
        {"127.0.0.1", std::nullopt},
        {"127.0.0.3", std::nullopt},
        {"::1", std::nullopt},
        {"::ffff:127.0.0.1", std::nullopt},
        {"localhost", std::nullopt},
        {"192.0.2.7", QStringLiteral("http://192.0.2.7:8615")},
        {"fd00::7", QStringLiteral("http://[fd00::7]:8615")},
        {"kiosk.example", QStringLiteral("http://kiosk.example:8615")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(SessionPageRoutes::networkBaseAddress(QString::fromLatin1(c.host), 8615), c.address);
    }
}

}  // namespace
