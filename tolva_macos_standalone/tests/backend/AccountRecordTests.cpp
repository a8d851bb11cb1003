// Strict decoding and present-only encoding of the account records.
#include "backend/GetUserResponse.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Text that does not parse gives an empty object and no error, so a typing mistake in a case looks
// like a reply without an account.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// The members of a complete account without the enclosing braces, so that reply() can add further
// members behind them.
const char* account = R"("email":"a@b.c","privilegeFlags":[],"createdDate":1700000000000,"uid":"u1","colors":[],"resellerColors":["#112233"],"storagePath":"users/u1")";
const char* tenant = R"({"email":"t@b.c","name":"T","origin":"web","createdDate":5,"uid":"u1","tenantId":"t1"})";

// Puts accountExtra inside the account and outer beside it. Both have to begin with a comma:
// passing ,"resellerName":5 as the first gives an account that ends in
// "storagePath":"users/u1","resellerName":5. The three texts go in with one arg() call, so a
// percent sign in one of them is not taken for a place marker.
QJsonObject reply(const QString& accountExtra, const QString& outer = {}) {
    QString text = QStringLiteral(R"({"userAccount":{%1%2}%3})").arg(QString::fromLatin1(account), accountExtra, outer);
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

}  // namespace

TEST(AccountRecords, DecodeStrictlyByTheTable) {
    const auto withTenant = QStringLiteral(R"(,"brismereTenants":[%1])").arg(QString::fromLatin1(tenant));
    const struct {
        const char* name;
        QJsonObject reply;
        bool decodes;
    } cases[] = {
        {"only the account", reply({}), true},
        {"account missing", json(R"({"device":null})"), false},
        {"account null", json(R"({"userAccount":null})"), false},
        {"empty flags", reply({}), true},
        {"no uid", json(R"({"userAccount":{"email":"a@b.c","privilegeFlags":[],"createdDate":1,"colors":[],"resellerColors":[],"storagePath":"p"}})"), false},
        {"flags not a list", QJsonDocument::fromJson(QByteArray(R"({"userAccount":{"email":"a@b.c","privilegeFlags":"x","createdDate":1,"uid":"u","colors":[],"resellerColors":[],"storagePath":"p"}})")).object(), false},
        {"logo null is absent", reply(R"(,"resellerLogoUrl":null)"), true},
        {"name of another type", reply(R"(,"resellerName":5)"), false},
        {"config without minimum", reply(R"(,"iosConfig":{"currentVersion":3})"), false},
        {"config null", reply(R"(,"iosConfig":null)"), true},
        {"fractional megabytes", reply(R"(,"iosConfig":{"minimumVersion":1,"videoMaxExportMb":12.5})"), false},
        {"number for a Boolean", reply(R"(,"iosConfig":{"minimumVersion":1,"motionReportingEnabled":1})"), false},
        {"full config", reply(R"(,"iosConfig":{"minimumVersion":1,"motionReportingEnabled":true,"aiPhotoUidWhitelist":["public"]})"), true},
        {"tenant without origin", reply({}, R"(,"brismereTenants":[{"email":"t","name":"T","createdDate":5,"uid":"u","tenantId":"t1"}])"), false},
        {"tenant without send", reply({}, withTenant), true},
        {"tenant send not whole", reply({}, R"(,"brismereTenants":[{"email":"t","name":"T","origin":"o","createdDate":5,"uid":"u","tenantId":"t1","send":{"sms":1.5}}])"), false},
        {"unknown member ignored", reply(R"(,"newerField":{"x":1})"), true},
        {"device without idCount", reply({}, R"(,"device":{"lastSeen":1,"uid":"u1","id":"D"})"), false},
        {"number out of 64 bits", reply({}, R"(,"device":{"lastSeen":1e30,"uid":"u1","id":"D","idCount":1})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const auto decoded = GetUserResponse::decode(c.reply, &why);
        EXPECT_EQ(decoded.has_value(), c.decodes) << why.toStdString();
        if (!c.decodes) {
            // A refused reply has to say why, as the reason is all that the caller gets besides
            // the empty result.
            EXPECT_FALSE(why.isEmpty());
        }
        // Both sides are optionals, so an encoding that no longer decodes fails the comparison
        // too.
        if (decoded) {
            // Encoding then decoding gives the same record.
            EXPECT_EQ(GetUserResponse::decode(decoded->encode()), decoded);
        }
    }
}

TEST(AccountRecords, StoredAccountTakesTheReplysOwnTenantsAndWritesPresentFieldsOnly) {
    // The tenant list stands inside the account here, not beside it, next to a null and an unknown
    // member.
    const QString inner = QStringLiteral(R"(,"brismereTenants":[%1],"resellerLogoUrl":null,"newerField":1)").arg(QString::fromLatin1(tenant));
    const auto onlyInner = GetUserResponse::decode(reply(inner));
    ASSERT_TRUE(onlyInner);
    EXPECT_TRUE(onlyInner->userAccount.brismereTenants);
    // The account to store takes its tenant list from the reply's outer member, even when that is
    // absent. The inner list can be read on the decoded account but does not get into the stored
    // one.
    EXPECT_FALSE(onlyInner->accountToStore().brismereTenants) << "the reply's own list, absent here";
    EXPECT_FALSE(onlyInner->device);
    EXPECT_FALSE(onlyInner->brismereToken);

    // Fields that are absent leave no key behind. The null logo was decoded as absent, so it is
    // not written back as null either.
    const QJsonObject encoded = onlyInner->accountToStore().encode();
    EXPECT_FALSE(encoded.contains("resellerLogoUrl")) << "null is never written";
    EXPECT_FALSE(encoded.contains("newerField"));
    EXPECT_FALSE(encoded.contains("brismereTenants"));
    EXPECT_EQ(onlyInner->userAccount.debugDescription(), "a@b.c");

    // Now the list stands beside the account, and the stored account has it although the account
    // itself carried none.
    const auto outer = GetUserResponse::decode(reply({}, QStringLiteral(R"(,"brismereTenants":[%1],"brismereToken":"ct")").arg(QString::fromLatin1(tenant))));
    ASSERT_TRUE(outer);
    ASSERT_TRUE(outer->accountToStore().brismereTenants);
    EXPECT_EQ(outer->accountToStore().brismereTenants->front().tenantId, "t1");
    EXPECT_EQ(outer->brismereToken, QString("ct"));
}
