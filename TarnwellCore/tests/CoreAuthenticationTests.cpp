/*
 * Checks how a camera's authentication request is identified, answered and described, and how
 * connection warnings are put into words. Maker, model and serial are cleaned and joined into one
 * identifier, which also ends up in the request's description. Answers go through the context to
 * the callbacks given at construction, and an answer without a callback is dropped. The
 * description functions take raw numbers, so that unknown values still produce text.
 */
#include "CoreTestPrinters.h"
#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraConnectionWarning.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// Each part is lowercased, spaces become hyphens, and characters other than plain letters and
// digits are dropped: "30 12/45" gives "30-1245", and the accented letters of the fifth row
// vanish, leaving "t". The remaining parts are joined with hyphens, and if none remain the result
// is "unknown-camera".
TEST(AuthenticationContext, IdentifierFromMakerModelAndSerial) {
    const std::optional<QString> none;
    const struct {
        // Optional, so that a missing part can be told from an empty one; both must be left out
        // without a stray hyphen.
        std::optional<QString> maker, model, serial;
        const char* identifier;
    } cases[] = {
        {"Canon Inc.", "EOS R5", "0123 AB", "canon-inc-eos-r5-0123-ab"},
        {"Nikon Corporation", none, "30 12/45", "nikon-corporation-30-1245"},
        {"!!!", "Z 6", none, "z-6"},  // a chunk with nothing left is dropped
        {"Fujifilm", "", "X", "fujifilm-x"},
        {"SONY ÉTÉ", none, none, "sony-t"},
        {none, none, none, "unknown-camera"},
        {"%%%", "", "@@", "unknown-camera"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWLCameraAuthenticationContext::authenticationIdentifierFromManufacturer(c.maker, c.model, c.serial),
                  QString::fromUtf8(c.identifier))
            << c.identifier;
    // A missing part stays missing and does not become an empty string.
    EXPECT_FALSE(TWLCameraAuthenticationContext::sanitiseIdentifierChunk(none));
}

TEST(AuthenticationContext, SubmissionsReachOnlyTheBlocksGiven) {
    QStringList calls;
    // The callbacks hold a reference to this list, so it has to be declared before the contexts
    // and outlive them.
    TWLCameraAuthenticationContext code(
        "Sony", "ILCE-7M4", "1234", TWLCameraAuthenticationType::FourDigitNumericCode, true,
        [&] { calls << "cancel"; }, nullptr, [&](const QString& c) { calls << "code " + c; });
    // Two codes in a row both get through: one submission does not use up the context.
    code.submitNumericCode("0042");
    code.submitNumericCode("0043");
    code.submitUserName("admin", "secret");  // not asked for: nothing happens
    code.submitCancellation();
    EXPECT_EQ(calls, (QStringList{"code 0042", "code 0043", "cancel"}));
    EXPECT_TRUE(code.previousSubmissionRejected());
    EXPECT_EQ(code.type(), TWLCameraAuthenticationType::FourDigitNumericCode);
    // Only the end of the text is compared, so whatever precedes it is left open.
    EXPECT_TRUE(code.description().endsWith(": Authentication via four-digit code to camera with identifier sony-ilce-7m4-1234"))
        << code.description().toStdString();

    calls.clear();
    TWLCameraAuthenticationContext login(std::nullopt, std::nullopt, std::nullopt,
                                         TWLCameraAuthenticationType::UsernameAndPassword, false, nullptr,
                                         [&](const QString& u, const QString& p) { calls << u + "/" + p; }, nullptr);
    login.submitUserName("user", "pass");
    login.submitNumericCode("1111");
    // No cancel callback was given, so cancelling must do nothing and not call an empty function.
    login.submitCancellation();
    EXPECT_EQ(calls, (QStringList{"user/pass"}));
    EXPECT_EQ(login.authenticationIdentifier(), "unknown-camera");
}

TEST(AuthenticationContext, DescriptionTexts) {
    const char* types[] = {"interaction with camera", "username and password", "four-digit code", "unknown"};
    for (int64_t raw : {0, 1, 2}) EXPECT_EQ(descriptionOfAuthenticationType(raw), types[raw]);
    // Numbers outside the table, negative ones included, must be caught before any lookup and give
    // "unknown".
    EXPECT_EQ(descriptionOfAuthenticationType(7), "unknown");
    EXPECT_EQ(descriptionOfAuthenticationType(-1), "unknown");
    EXPECT_FALSE(platform::fromRawValue<TWLCameraAuthenticationType>(7));

    const char* categories[] = {"remote control", "filesystem access", "misc"};
    for (uint64_t raw : {0, 1, 2}) EXPECT_EQ(descriptionOfConnectionWarningCategory(raw), categories[raw]);
    EXPECT_EQ(descriptionOfConnectionWarningCategory(3), "unknown");
    const char* warningTypes[] = {"lower than expected functionality", "clock sync failed", "clock sync not supported",
                                  "firmware update recommended"};
    for (uint64_t raw : {0, 1, 2, 3}) EXPECT_EQ(descriptionOfConnectionWarningType(raw), warningTypes[raw]);
    EXPECT_EQ(descriptionOfConnectionWarningType(4), "unknown");

    const TWLCameraConnectionWarning warning(TWLCameraConnectionWarningCategory::Misc,
                                             TWLCameraConnectionWarningType::ClockSyncNotSupported);
    EXPECT_TRUE(warning.description().endsWith(": Category: misc, Type: clock sync not supported"));
    // Builds a warning from numbers that name no category or type; describing it must still work.
    const TWLCameraConnectionWarning odd(static_cast<TWLCameraConnectionWarningCategory>(9),
                                         static_cast<TWLCameraConnectionWarningType>(9));
    EXPECT_TRUE(odd.description().endsWith(": Category: unknown, Type: unknown"));
}

}  // namespace
