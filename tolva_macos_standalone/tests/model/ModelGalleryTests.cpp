// Galleries, their sessions and media as documents and service answers.

#include "ModelTestSupport.h"
#include "model/Gallery.h"
#include "model/MediaCount.h"
#include "model/MediaFromJSON.h"
#include "model/MediaFromSession.h"
#include "model/SessionsListResponse.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace tolva;
using namespace modeltest;

namespace {

// The smallest document a Gallery decodes from. Each key in it is required, so a test can swap one
// key through with() and know that the rest still reads; a new required key has to be added here
// too.
QVariantMap galleryDocument() {
    return {{"name", "Wedding"}, {"sessionsOnlyFlag", false}, {"mediaCount", 12}, {"expired", false},
            {"numberOfDaysTilExpiry", 30}};
}

// Qt::UTC is passed explicitly, so the instants compare the same whatever time zone the test
// machine runs in.
QDateTime utc(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

TEST(GalleryRecord, RequiredKeysFailAndEveryOtherKeyFallsBack) {
    const QVariantMap base = galleryDocument();
    // Each key is tried twice: left out, and present as an empty map, which is the wrong type for
    // all five. Neither may fall back to a default.
    for (const char* key : {"name", "sessionsOnlyFlag", "mediaCount", "expired", "numberOfDaysTilExpiry"}) {
        EXPECT_FALSE(reads<Gallery>(with(base, key, absent()))) << key;
        EXPECT_FALSE(reads<Gallery>(with(base, key, QVariantMap{}))) << key;
    }
    // Present but null: the two optional required keys read as none.
    EXPECT_FALSE(Gallery::decode(with(base, "expired", null())).expired);

    struct Case {
        const char* key;
        QVariant value;
        std::function<bool(const Gallery&)> check;
    };
    // Here an unusable value reads as none, or as an empty list for privilegeFlags, and the
    // gallery still decodes. One bad mediaCount drops the whole quota. A number given as a date
    // counts milliseconds and is cut to whole seconds toward zero: 1700000000999 becomes second
    // 1700000000, and both 999 and -999 become second 0, where rounding down would turn -999 into
    // -1. Text is not parsed as a date, even in the form 2024-01-01.
    const Case cases[] = {
        {"url", "not a web address", [](const Gallery& g) { return !g.url; }},
        {"url", "https://g.example/w", [](const Gallery& g) { return g.url == QUrl("https://g.example/w"); }},
        {"privilegeFlags", "forced-attract-x", [](const Gallery& g) { return g.privilegeFlags.isEmpty(); }},
        {"quota", QVariantMap{{"mediaCount", "5"}}, [](const Gallery& g) { return !g.quota; }},
        {"quota", QVariantMap{{"mediaCount", 5}}, [](const Gallery& g) { return g.quota && g.quota->mediaCount == 5 && !g.quota->addUntil; }},
        {"kBytes", "big", [](const Gallery& g) { return !g.kBytes; }},
        {"createdDate", "2024-01-01", [](const Gallery& g) { return !g.createdDate; }},
        {"expiryDate", utc(2025, 1, 2), [](const Gallery& g) { return g.expiryDate == utc(2025, 1, 2); }},
        {"expiryDate", qint64(1700000000999), [](const Gallery& g) { return g.expiryDate == QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); }},
        {"expiryDate", 999, [](const Gallery& g) { return g.expiryDate == QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }},
        {"expiryDate", -999, [](const Gallery& g) { return g.expiryDate == QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }},
        {"expiryDate", "soon", [](const Gallery& g) { return !g.expiryDate; }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check(Gallery::decode(with(base, c.key, c.value)))) << c.key;

    // Equality ignores the name: both records have id g1 and count as equal. EXPECT_EQ on two
    // galleries therefore says little about their fields, so the round trip below compares encoded
    // maps instead.
    Gallery a = Gallery::decode(with(base, "id", "g1"));
    Gallery b = Gallery::decode(with(with(base, "id", "g1"), "name", "Other"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.debugDescription(), "Gallery id=g1: Wedding");
    const QVariantMap written = a.encode();
    // Fields that are none leave no key behind, while privilegeFlags is written even when empty.
    // The document read had six keys, the encoded one has seven.
    EXPECT_EQ(sortedKeys(written), (QStringList{"expired", "id", "mediaCount", "name", "numberOfDaysTilExpiry",
                                                "privilegeFlags", "sessionsOnlyFlag"}));
    EXPECT_EQ(Gallery::decode(written).encode(), written);
}

TEST(GalleryRecord, ExpiryKind) {
    struct Case {
        qint64 days;
        std::optional<QDateTime> created;
        int kind;
    };
    // The cutoff itself still belongs to the earlier side: with 15 days, a gallery created at
    // 13:00:00 gives kind 1 and one created a second later gives 0.
    const QDateTime may = utc(2024, 5, 1), march = utc(2024, 3, 1), cutoff = utc(2024, 4, 1, 13);
    // At 14 days the kind is 3 for both dates. For the May date the kind then changes at 15, 200
    // and 368 days: 199 gives 0, 200 and 367 give 1, 368 gives 2. Rows sit on both sides of each
    // step, so a comparison that is off by one fails here. The last row relies on the current time
    // lying after the cutoff.
    const Case cases[] = {
        {14, march, 3}, {14, may, 3},   {15, may, 0},    {15, march, 1},  {199, may, 0}, {200, may, 1},
        {367, may, 1},  {368, may, 2},  {15, cutoff, 1}, {15, cutoff.addSecs(1), 0},
        {15, std::nullopt, 0},  // no creation date counts as now
    };
    for (const Case& c : cases) {
        Gallery g = Gallery::decode(with(galleryDocument(), "numberOfDaysTilExpiry", c.days));
        g.createdDate = c.created;
        EXPECT_EQ(g.expiryKind(), c.kind) << c.days << " " << (c.created ? c.created->toString().toStdString() : "now");
    }
}

TEST(GalleryRecord, ForcedAttractScreenFromTheFirstMatchingFlag) {
    struct Case {
        QStringList flags;
        std::optional<QString> id;
    };
    // The id is what follows "forced-attract-", final dash included, in the first flag that has
    // it, so abc123 wins over def. In the fourth row that first flag holds the prefix twice and
    // gives no id, and the search does not move on to the next flag.
    const Case cases[] = {
        {{"pro", "forced-attract-abc123", "forced-attract-def"}, "abc123"},
        {{"forced-attract"}, std::nullopt},
        {{"forced-attractabc"}, std::nullopt},
        {{"forced-attract-a-forced-attract-b", "forced-attract-c"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        Gallery g = Gallery::decode(galleryDocument());
        g.privilegeFlags = c.flags;
        EXPECT_EQ(g.forcedAttractScreenId(), c.id) << c.flags.join(',').toStdString();
    }
}

const QVariantMap kMedium{{"id", "m1"},        {"filename", "a.jpg"}, {"contentType", "image/jpeg"},
                          {"isCollage", false}, {"path", "p/a.jpg"},  {"pathThumb", "p/a_t.jpg"}};

TEST(SessionRecords, SessionDocumentsAreTolerantAndListPagesStrict) {
    const QVariantMap session{{"tenantId", "t1"}, {"galleryId", "g1"}, {"email", QVariantList{"a@b.c"}},
                              {"mediaObjects", QVariantList{kMedium}}};
    const Session read = Session::decode(session);
    ASSERT_TRUE(read.mediaObjects);
    EXPECT_EQ(read.mediaObjects->front().contentType, MimeType::jpg);
    EXPECT_FALSE(read.mediaObjects->front().height);
    EXPECT_EQ(read.pathToCollection(), QString("tenants-v1/t1/galleries/g1/sessions"));

    // The content type image/gif cannot be read. In a session document one such medium turns the
    // whole mediaObjects list into none, the good medium included, while email keeps its value.
    const QVariantMap gif = with(kMedium, "contentType", "image/gif");
    EXPECT_FALSE(Session::decode(with(session, "email", "a@b.c")).email);
    const Session withGif = Session::decode(with(session, "mediaObjects", QVariantList{kMedium, gif}));
    EXPECT_FALSE(withGif.mediaObjects);
    EXPECT_EQ(withGif.email, QStringList{"a@b.c"});
    // These two keys get no such tolerance, and without a usable value the session itself fails to
    // read.
    EXPECT_FALSE(reads<Session>(with(session, "tenantId", absent())));
    EXPECT_FALSE(reads<Session>(with(session, "galleryId", 5)));
    EXPECT_FALSE(Session::decode(with(session, "dataCollectionResponse", QVariantMap{{"createdDate", "x"}})).dataCollectionResponse);
    EXPECT_EQ(Session::decode(with(session, "id", "s1")).debugDescription(), "Session id=s1 url=n/a");
    // Getting the exact input back means that none fields are left out and that MimeType::jpg is
    // written as image/jpeg again.
    EXPECT_EQ(Session::decode(session).encode(), session);

    const QVariantMap listed{{"id", "s1"}, {"galleryId", "g1"}, {"guestSessionUuid", "u"}, {"index", 3}, {"tenantId", "t1"},
                             {"mediaObjects", QVariantList{kMedium}}};
    const QVariantMap page{{"sessions", QVariantList{listed}}};
    const SessionsListResponse read2 = SessionsListResponse::decode(page);
    EXPECT_FALSE(read2.startAfter);
    EXPECT_EQ(read2.encode(), page);
    // The same gif that costs a session document only its media list fails the whole page here.
    EXPECT_FALSE(reads<SessionsListResponse>(with(page, "sessions", QVariantList{with(listed, "mediaObjects", QVariantList{gif})})));
    EXPECT_FALSE(reads<SessionsListResponse>(with(page, "sessions", QVariantList{with(listed, "index", "3")})));
    // A medium on its own is strict even about an optional field, so the tolerance above comes
    // from Session and not from the medium.
    EXPECT_FALSE(reads<SessionMediaObject>(with(kMedium, "width", "wide")));
}

TEST(SessionRecords, FlattenKeepsSessionThenMediaOrder) {
    // Passing nullopt leaves mediaObjects none, while an empty vector gives a list that is present
    // but empty; flatten has to cope with both.
    const auto session = [](const QString& id, std::optional<std::vector<QString>> media) {
        SessionWithMedia s;
        s.id = id;
        if (media) {
            s.mediaObjects.emplace();
            for (const QString& m : *media) {
                SessionMediaObject o = SessionMediaObject::decode(kMedium);
                o.id = m;
                s.mediaObjects->push_back(o);
            }
        }
        return s;
    };
    // B has no list and E an empty one. Neither contributes a pair, so four sessions give three
    // pairs.
    const auto pairs = MediaFromSession::flatten(
        {session("A", {{"a1", "a2"}}), session("B", std::nullopt), session("E", {{}}), session("C", {{"c1"}})});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].session.id + pairs[0].media.id, "Aa1");
    EXPECT_EQ(pairs[1].session.id + pairs[1].media.id, "Aa2");
    EXPECT_EQ(pairs[2].session.id + pairs[2].media.id, "Cc1");
    EXPECT_TRUE(MediaFromSession::flatten({}).empty());
}

TEST(MediaRecords, ReadStrictly) {
    const QVariantMap json{{"id", "m1"}, {"createdDate", qint64(1700000000000)}, {"path", "p"}, {"pathThumb", "t"},
                           {"kBytes", 10}, {"kBytesThumb", 1}};
    struct Case {
        const char* what;
        QVariantMap document;
        bool reads;
    };
    // Unlike in a Gallery, a wrong type in an optional field such as width fails the whole record.
    // A nested gallery keeps its own rules: without a name it fails and takes the medium with it,
    // but a bad url only becomes none inside it.
    const Case cases[] = {
        {"minimal", json, true},
        {"created as text", with(json, "createdDate", "yesterday"), false},
        {"width as text", with(json, "width", "wide"), false},
        {"gallery without name", with(json, "gallery", with(galleryDocument(), "name", absent())), false},
        {"gallery with a bad url", with(json, "gallery", with(galleryDocument(), "url", "no url")), true},
        {"without kBytesThumb", with(json, "kBytesThumb", absent()), false},
    };
    for (const Case& c : cases) EXPECT_EQ(reads<MediaFromJSON>(c.document), c.reads) << c.what;

    const MediaFromJSON m = MediaFromJSON::decode(json);
    EXPECT_FALSE(m.thumbUrl || m.fullUrl);
    EXPECT_EQ(m.debugDescription(), "m1: p -> nil; tenantId=none! galleryId=none!");
    EXPECT_EQ(MediaFromJSON::decode(json).encode(), json);
    EXPECT_FALSE(MediaFromJSON::decode(with(json, "gallery", with(galleryDocument(), "url", "no url"))).gallery->url);

    const QVariantMap stored{{"path", "p"}, {"pathThumb", "t"}, {"kBytes", 10}, {"kBytesThumb", 1}, {"width", 4000}};
    EXPECT_TRUE(reads<Media>(stored));
    EXPECT_FALSE(reads<Media>(with(stored, "kBytesThumb", absent())));
    // A fractional height is refused, not rounded.
    EXPECT_FALSE(reads<Media>(with(stored, "height", 1.5)));
    EXPECT_EQ(MediaCount::decode({{"count", 7}}).count, 7);
    EXPECT_FALSE(reads<MediaCount>({}));
}

}  // namespace
