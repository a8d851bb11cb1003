/*
 * Checks small helpers that turn values into text and back, or work on colours, times, addresses
 * and dates. Most tests are independent tables or single calls with no shared state. A common rule
 * runs through the parsers: text that doesn't match in full gives nullopt, not a default or a
 * partly read value. The expected texts are exact, so a change of spelling in a raw value fails
 * here.
 */
#include "services/AppState.h"
#include "support/CaptureDescriptions.h"
#include "support/DateHelpers.h"
#include "support/FirstResponder.h"
#include "support/FrameRate.h"
#include "support/HexData.h"
#include "support/MediaTimeHelpers.h"
#include "support/UrlHelpers.h"
#include "model/PrivilegeFlags.h"
#include "support/ColorHelpers.h"
#include "support/DeviceIdentifiers.h"
#include "support/MimeType.h"

#include <QLineEdit>
#include <QLocale>
#include <QSet>
#include <gtest/gtest.h>

using namespace tolva;
using platform::MediaTime;

namespace {

TEST(AppStateValues, RawTextsReadOnlyOnExactMatch) {
    EXPECT_EQ(platform::fromRawValue<AppRole>("allInOne"), AppRole::allInOne);
    EXPECT_EQ(platform::fromRawValue<AppRole>("camera"), AppRole::camera);
    // Case matters: a text that differs from the raw value by a single capital is refused.
    EXPECT_EQ(platform::fromRawValue<AppRole>("AllInOne"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<AppRole>("allinone"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<AppRole>("kiosk"), std::nullopt);
    // Goes through rawValue and back, so that a value whose two directions disagree is found.
    for (auto role : {AppRole::allInOne, AppRole::camera, AppRole::sharingStation})
        EXPECT_EQ(platform::fromRawValue<AppRole>(rawValue(role)), role);
    for (auto jail : {AppJail::waitingForPermissions, AppJail::requiredPermissionsMissing,
                      AppJail::versionBelowMinimumChecking, AppJail::versionBelowMinimumConfirmed,
                      AppJail::versionUpdateAvailable})
        EXPECT_EQ(platform::fromRawValue<AppJail>(rawValue(jail)), jail);
    EXPECT_EQ(rawValue(AppJail::versionUpdateAvailable), "versionUpdateAvailable");
}

TEST(AppStateValues, EqualityDecidesWhetherTheRootRebuilds) {
    struct Case {
        AppState a, b;
        bool equal;
    };
    // The two texts look alike but have 4 and 5 characters, so a plain QString comparison calls
    // them different. The table expects equal states, which means that state equality has to
    // compare canonical forms.
    const QString composed = QString::fromUtf8("caf\xc3\xa9");      // é as one character
    const QString decomposed = QString::fromUtf8("cafe\xcc\x81");   // e + combining acute
    // No event and an event with an empty id count as different states, and the same id under two
    // kinds of state is different too.
    const Case cases[] = {
        {AppState::eventStarted("ev1", AppRole::camera), AppState::eventStarted("ev1", AppRole::sharingStation), false},
        {AppState::eventStarted("ev1", AppRole::camera), AppState::eventStarted("ev1", AppRole::camera), true},
        {AppState::eventSettings(std::nullopt), AppState::eventSettings(std::nullopt), true},
        {AppState::eventSettings(std::nullopt), AppState::eventSettings(QString("")), false},
        {AppState::jail(AppJail::waitingForPermissions), AppState::jail(AppJail::requiredPermissionsMissing), false},
        {AppState::dashboard(), AppState::dashboard(), true},
        {AppState::dashboard(), AppState::signInStart(), false},
        {AppState::waitingOnRehydration(composed), AppState::waitingOnRehydration(decomposed), true},
        {AppState::waitingOnRehydration("ev1"), AppState::eventSettings(QString("ev1")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description().toStdString() << " vs " << c.b.description().toStdString();
    // States with data show it in brackets; a state without data shows its name alone.
    EXPECT_EQ(AppState::eventStarted("ev1", AppRole::camera).description(), "eventStarted(ev1, camera)");
    EXPECT_EQ(AppState::jail(AppJail::waitingForPermissions).description(), "jail(waitingForPermissions)");
    EXPECT_EQ(AppState::kioskModeNoEvent().description(), "kioskModeNoEvent");
}

TEST(MediaTypesAndFlags, OnlyTheKnownTextsRead) {
    const std::pair<MimeType, const char*> types[] = {
        {MimeType::jpg, "image/jpeg"}, {MimeType::mp4, "video/mp4"}, {MimeType::heic, "image/heic"}, {MimeType::png, "image/png"}};
    for (const auto& [type, text] : types) {
        EXPECT_EQ(rawValue(type), text);
        EXPECT_EQ(platform::fromRawValue<MimeType>(text), type);
    }
    EXPECT_EQ(platform::fromRawValue<MimeType>("video/quicktime"), std::nullopt);
    // The description is the short name of the type, not the text sent as its raw value.
    EXPECT_EQ(description(MimeType::mp4), "mp4");
    for (auto type : {MimeType::jpg, MimeType::mp4, MimeType::heic, MimeType::png})
        EXPECT_EQ(imageMimeTypes.contains(type), type != MimeType::mp4);

    EXPECT_EQ(platform::fromRawValue<PrivilegeFlags>("no-sms"), PrivilegeFlags::noSms);
    EXPECT_EQ(platform::fromRawValue<PrivilegeFlags>("forced-attract"), PrivilegeFlags::forcedAttract);
    // The raw texts are hyphenated, so the C++ spelling of the name isn't accepted.
    EXPECT_EQ(platform::fromRawValue<PrivilegeFlags>("noSms"), std::nullopt);
    EXPECT_EQ(rawValue(PrivilegeFlags::noShareStation), "no-share-station");
}

TEST(ColorText, AcceptsOnlyWholeHexTexts) {
    struct Case {
        std::optional<QString> text;
        // Empty means that the text must be refused.
        std::optional<std::array<int, 4>> rgba;
    };
    // Each component takes two digits: DE is 222 and 19 is 25. With six digits alpha is 255, and
    // with eight the last pair sets it, 80 being 128. Short forms and odd lengths are refused.
    const Case cases[] = {
        {QString("#DE1919"), std::array{222, 25, 25, 255}},
        {QString("#00000080"), std::array{0, 0, 0, 128}},
        {QString("#ff8e5f"), std::array{255, 142, 95, 255}},
        {QString("DE1919"), std::nullopt},
        {QString("#FFF"), std::nullopt},
        {QString("#1234567"), std::nullopt},
        {QString("#123456789"), std::nullopt},
        {std::nullopt, std::nullopt},
        // Partly hexadecimal texts are refused rather than read up to the bad digit.
        {QString("#12345G"), std::nullopt},
        {QString("#0x123456"), std::nullopt},
        {QString("# 1234567"), std::nullopt},
        {QString("#GGGGGG"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto color = colorFromHexString(c.text);
        // Presence is compared first, so past the next line both the colour and the expected
        // components exist and can be dereferenced.
        ASSERT_EQ(color.has_value(), c.rgba.has_value()) << c.text.value_or("(none)").toStdString();
        if (!color) continue;
        EXPECT_EQ((std::array{color->red(), color->green(), color->blue(), color->alpha()}), *c.rgba);
    }
}

TEST(ColorText, HexStringRoundTripsAndClampsWideColours) {
    for (const char* text : {"#ff8800", "#ff880080", "#000000", "#12ab3400"})
        EXPECT_EQ(hexString(*colorFromHexString(QString(text))), text);
    // Capitals come back as small letters, and the last pair disappears because the colour is
    // fully opaque.
    EXPECT_EQ(hexString(*colorFromHexString(QString("#FF8800ff"))), "#ff8800");
    // Alpha 0.999 rounds to ff but isn't full opacity, so the pair stays. The choice between six
    // and eight digits is made on the exact alpha, not on the rounded one.
    EXPECT_EQ(hexString(QColor::fromRgbF(1, 0.5f, 0, 0.999f)), "#ff8000ff");
    EXPECT_EQ(hexString(QColor::fromRgbF(1, 0, 0, 0)), "#ff000000");
    EXPECT_EQ(hexString(QColor::fromHsv(0, 0, 255)), "#ffffff");  // another colour model: its sRGB form
    // Extended components outside 0...1 are clamped into two-digit components.
    QColor wide = QColor::fromRgbF(1.2f, -0.1f, 0.5f);
    // Makes sure that the colour really holds values outside the range; otherwise the clamping
    // wouldn't be tested. 1.2 becomes ff, -0.1 becomes 00 and 0.5 becomes 80.
    ASSERT_EQ(wide.spec(), QColor::ExtendedRgb);
    EXPECT_EQ(hexString(wide), "#ff0080");
    EXPECT_EQ(hexString(QColor()), std::nullopt);
}

TEST(ColorText, CompositingAndComponents) {
    // Red at 5 percent over white leaves green and blue at 0.05 × 0 + 0.95 × 1 = 0.95, and the
    // result is opaque.
    const QColor tint = composited(QColor::fromRgbF(1, 0, 0, 0.05f), Qt::white);
    EXPECT_NEAR(tint.redF(), 1.0, 1e-4);
    EXPECT_NEAR(tint.greenF(), 0.95, 1e-4);
    EXPECT_NEAR(tint.blueF(), 0.95, 1e-4);
    EXPECT_EQ(tint.alphaF(), 1.0);
    const QColor opaque = composited(QColor(10, 20, 30), Qt::white);
    EXPECT_EQ(opaque, QColor(10, 20, 30));
    const auto grey = rgbaComponents(QColor(128, 128, 128, 40));
    ASSERT_TRUE(grey);
    EXPECT_EQ((*grey)[0], (*grey)[1]);
    EXPECT_EQ((*grey)[1], (*grey)[2]);
    // The fourth component is 0 for this grey although its alpha is 40, so opacity can't be read
    // from it.
    EXPECT_EQ((*grey)[3], 0.0f);
    EXPECT_EQ(rgbaComponents(QColor()), std::nullopt);
}

TEST(PlatformTypeExtensions, BytesFromHexText) {
    // The prefix is skipped and the rest is read in pairs of either case: 0a, then FF.
    EXPECT_EQ(dataFromHexString("0x0aFF"), QByteArray("\x0a\xff", 2));
    // An empty text is valid and gives no bytes, unlike the refused texts below, which give
    // nullopt.
    EXPECT_EQ(dataFromHexString(""), QByteArray());
    EXPECT_EQ(dataFromHexString("abc"), std::nullopt);
    EXPECT_EQ(dataFromHexString("zz"), std::nullopt);
    EXPECT_EQ(dataFromHexString("0X0a"), std::nullopt);
    // The length is even, and a number parser that allows signs would read this as 10. Both
    // characters must be hex digits.
    EXPECT_EQ(dataFromHexString("+a"), std::nullopt);
}

TEST(PlatformTypeExtensions, MediaTimesStepAndStore) {
    // The timescales differ, so the values can't be subtracted directly: 600/600 is 1 s and
    // 3000/1000 is 3 s.
    EXPECT_DOUBLE_EQ(distance(MediaTime::make(600, 600), MediaTime::make(3000, 1000)), 2.0);
    // Half a second at timescale 600 is 300 ticks, so 600 becomes 900 and the timescale is kept.
    const MediaTime moved = advanced(MediaTime::make(600, 600), 0.5);
    EXPECT_EQ(moved.value, 900);
    EXPECT_EQ(moved.timescale, 600);
    const auto steps = stride(MediaTime::make(0, 600), MediaTime::make(1200, 600), 0.5);
    // The end is not included: 0, 300, 600 and 900 are returned, and 1200 is not.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].value, 300);
    EXPECT_EQ(steps[3].value, 900);
    // A step that leads away from the end gives an empty list instead of a loop without end.
    EXPECT_TRUE(stride(MediaTime::make(0, 30), MediaTime::make(30, 30), -1).empty());
    EXPECT_TRUE(stride(MediaTime::make(0, 0), MediaTime::make(30, 30), 1).empty()) << "a zero timescale ends";

    MediaTime withEpoch = MediaTime::make(1200, 600);
    // The epoch is set so that its absence from the stored form can be seen: two keys are written,
    // and decoding gives the time without it.
    withEpoch.epoch = 3;
    const QJsonObject keyed = encodeMediaTime(withEpoch);
    EXPECT_EQ(keyed.value("value").toInteger(), 1200);
    EXPECT_EQ(keyed.value("timescale").toInteger(), 600);
    EXPECT_EQ(keyed.size(), 2);
    EXPECT_EQ(decodeMediaTime(keyed), MediaTime::make(1200, 600));
    // A missing key, a number given as text and a timescale too large for 32 bits are refused
    // rather than converted.
    EXPECT_EQ(decodeMediaTime(QJsonObject{{"value", 1}}), std::nullopt);
    EXPECT_EQ(decodeMediaTime(QJsonObject{{"value", 1}, {"timescale", "600"}}), std::nullopt);
    EXPECT_EQ(decodeMediaTime(QJsonObject{{"value", 1}, {"timescale", 1e12}}), std::nullopt);
}

TEST(PlatformTypeExtensions, DescriptionsAndFrameRates) {
    EXPECT_EQ(exposureModeDescription(2), "continuousAutoExposure");
    // Codes outside the known set fall back to a text, and that text differs between the three
    // functions.
    EXPECT_EQ(exposureModeDescription(7), "unknown");
    EXPECT_EQ(thermalStateDescription(3), "CRITICAL");
    EXPECT_EQ(thermalStateDescription(9), "unknown!");
    // Here -1 is a known value and not an error mark.
    EXPECT_EQ(stabilizationModeDescription(-1), "auto");
    EXPECT_EQ(stabilizationModeDescription(4), "UNKNOWN");
    // A local type is enough, since the helper only needs a maxFrameRate member on the elements.
    struct Range {
        double maxFrameRate;
    };
    EXPECT_EQ(maxFrameRate(std::vector<Range>{}), 0);
    // The largest value stands in the middle, so taking the first or the last element would fail.
    EXPECT_EQ(maxFrameRate(std::vector<Range>{{30}, {120}, {60}}), 120);
}

TEST(Identifiers, RandomTextsAndModel) {
    EXPECT_EQ(randomAlphanumericString(0), "");
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = randomAlphanumericString(12);
        ASSERT_EQ(s.size(), 12);
        // The limit of 128 is needed because isLetterOrNumber also accepts letters and digits from
        // other scripts.
        for (QChar c : s) EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128) << s.toStdString();
        seen.insert(s);
    }
    // With 12 random characters a repeat among 50 texts is practically impossible, so one points
    // to a generator that starts over.
    EXPECT_EQ(seen.size(), 50);
    const QString model = deviceModelIdentifier();
    EXPECT_FALSE(model.isEmpty());
    // A null character inside would mean that the terminator of a C buffer had been taken over as
    // part of the text.
    EXPECT_FALSE(model.contains(QChar(0)));
    EXPECT_EQ(model, deviceModelIdentifier());
}

TEST(SmallHelpers, Addresses) {
    // The address has a user, port, path, query and fragment, so the loss of any of them in a
    // replacement shows up.
    const QUrl full("https://user@old.example:8443/a/b?x=1#frag");
    EXPECT_EQ(replacingHost(full, QString("new.example")), QUrl("https://user@new.example:8443/a/b?x=1#frag"));
    EXPECT_EQ(removingQuery(full), QUrl("https://user@old.example:8443/a/b#frag"));
    EXPECT_EQ(removingQuery(QUrl("https://h/p")), QUrl("https://h/p"));
    // The suffix goes between the base name and the extension. Without an extension, as in the
    // next case, the name ends in a dot.
    EXPECT_EQ(appendingToFilename(QUrl::fromLocalFile("/s/session/photo.jpg"), "print"),
              QUrl::fromLocalFile("/s/session/photo-print.jpg"));
    EXPECT_EQ(appendingToFilename(QUrl::fromLocalFile("/s/session/photo"), "print"),
              QUrl::fromLocalFile("/s/session/photo-print."));
}

TEST(SmallHelpers, DatesAndFocus) {
    // The month names and their order depend on the default locale, which is set for the whole
    // process and so also holds for tests that run later.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const int year = QDate::currentDate().year();
    // A date in the current year is shown without the year; the one from 2021 keeps it.
    EXPECT_EQ(shortDisplayString(QDateTime(QDate(year, 3, 3), QTime(12, 0))), "Mar 3");
    EXPECT_EQ(shortDisplayString(QDateTime(QDate(2021, 3, 3), QTime(12, 0))), "Mar 3, 2021");
    const QDateTime late(QDate(2024, 5, 1), QTime(23, 59));
    EXPECT_EQ(calendarDays(late, late), 0);
    // Two minutes after 23:59 is already the next date, so the result is 1. Dates are counted, not
    // spans of 24 hours.
    EXPECT_EQ(calendarDays(late, late.addSecs(120)), 1);
    EXPECT_EQ(calendarDays(late, late.addDays(-1)), -1);
    // An invalid date gives nullopt, which can't be mistaken for 0, the result for the same day.
    EXPECT_EQ(calendarDays(QDateTime(), late), std::nullopt);

    // This test gives no widget the focus, so the capture must yield a null pointer.
    storeFirstResponder();
    EXPECT_TRUE(capturedFirstResponder().isNull());
}

}  // namespace
