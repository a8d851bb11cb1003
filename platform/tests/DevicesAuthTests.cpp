// PAM authentication of the device owner against service files written by
// the test: the right secret passes, anything else and anything that cannot
// run is denied.
#include "platform/devices/Authenticator.h"
#include "testsupport/PamService.h"

#include <gtest/gtest.h>

using platform::PamAuthenticator;

TEST(PamAuthenticatorTest, OnlyTheOwnersSecretPasses) {
    testsupport::PamService service(QStringLiteral("s3cret pass"));
    const PamAuthenticator auth(testsupport::PamService::name, QStringLiteral("kioskowner"), service.confDir());
    ASSERT_TRUE(auth.canEvaluate());
    EXPECT_EQ(auth.userName(), QStringLiteral("kioskowner"));
    const struct {
        const char* secret;
        bool accepted;
    } cases[] = {
        {"s3cret pass", true}, {"S3cret pass", false}, {"s3cret", false}, {"s3cret pass ", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(auth.authenticate(QString::fromUtf8(c.secret)), c.accepted) << c.secret;
}

TEST(PamAuthenticatorTest, ADenyingOrMissingServiceNeverGrants) {
    testsupport::PamService denying{QString()};
    const PamAuthenticator deny(testsupport::PamService::name, QStringLiteral("kioskowner"), denying.confDir());
    EXPECT_TRUE(deny.canEvaluate());
    EXPECT_FALSE(deny.authenticate(QStringLiteral("anything")));

    // A folder without the service and without PAM's fall-back rules.
    QTemporaryDir empty;
    const PamAuthenticator missing(testsupport::PamService::name, QStringLiteral("kioskowner"), empty.path());
    EXPECT_FALSE(missing.canEvaluate());
    EXPECT_FALSE(missing.authenticate(QStringLiteral("anything")));

    // No user: nothing to ask for.
    const PamAuthenticator nobody(testsupport::PamService::name, QString(), denying.confDir());
    EXPECT_FALSE(nobody.canEvaluate());
    EXPECT_FALSE(nobody.authenticate(QStringLiteral("anything")));
}

TEST(PamAuthenticatorTest, TheProcessUserIsTheDefault) {
    const PamAuthenticator auth;
    EXPECT_EQ(auth.userName(), PamAuthenticator::currentUserName());
    // A process without an account entry has nobody to ask.
    if (auth.userName().isEmpty()) {
        EXPECT_FALSE(auth.canEvaluate());
    }
}
