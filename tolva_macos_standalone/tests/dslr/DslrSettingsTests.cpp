// Stored camera settings of a camera model (their stored form, texts and
// changes) and the choice of the soft exposure simulation's values.

#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellCameraSettings.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLPropertyValue.h"
#include "testsupport/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tolva;
using Key = TarnwellCameraSettings::CodingKey;
using Mode = Current::TarnwellSoftExposureSimulationMode;
using TarnwellCore::TWLPropertyIdentifier;
using TarnwellCore::TWLPropertyValuePtr;

namespace {

// A property value that is only its text.
class TextValue final : public TarnwellCore::TWLPropertyValue {
public:
    explicit TextValue(QString text) : text_(std::move(text)) {}
    // Without a common value, the simulation choices tested below have nothing but the text to go
    // by.
    int64_t commonValue() const override { return NoCommonValue; }
    QString localizedDisplayValue() const override { return text_; }
    QString stringValue() const override { return text_; }
    QVariant opaqueValue() const override { return text_; }

private:
    QString text_;
};

// Keeps the order of the texts, so an index in the list is also an index in the test case.
QList<TWLPropertyValuePtr> values(const QStringList& texts) {
    QList<TWLPropertyValuePtr> out;
    for (const auto& t : texts) out << std::make_shared<TextValue>(t);
    return out;
}

// The index of the chosen value, -1 for none.
int chosenIndex(const QList<TWLPropertyValuePtr>& list, const TWLPropertyValuePtr& chosen) {
    // The search compares pointers and not texts, so with two equal texts the index tells which of
    // the two was chosen.
    return chosen ? int(list.indexOf(chosen)) : -1;
}

// The form in which a stored entry carries its exposure value: the archive's bytes as Base64 text.
QString archived(const Exvara::TWLUniversalPropertyValue& v) {
    return QString::fromLatin1(Exvara::TWLValueArchive::archivedData(v).toBase64());
}

// Text that is not valid JSON gives an empty map and no error, so a typing slip in a test would
// look like an empty record.
QVariantMap fromJson(const char* json) { return QJsonDocument::fromJson(json).object().toVariantMap(); }

// The whole map is compared, so a record without camera values must not write empty entries for
// them.
TEST(DslrStoredSettings, FreshRecordEncodesExactlyItsThreeDefaults) {
    testsupport::TestEnvironment env;
    const QVariantMap expected{{"softExposureSimulationMode", "off"}, {"mirrored", true}, {"slowAutofocus", false}};
    EXPECT_EQ(TarnwellCameraSettings().encoded(), expected);
}

struct DecodeCase {
    const char* name;
    const char* json;
    bool mirrored;
    bool slowAutofocus;
    Mode mode;
    // The entries expected to survive decoding; whatever else the JSON holds must have been
    // dropped.
    std::vector<Key> keys;
};

class DecodeTableTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTableTest, DecodesWhatItCanAndDropsTheRest) {
    const DecodeCase& c = GetParam();
    testsupport::TestEnvironment env;
    QString json = QString::fromUtf8(c.json);
    // The archive is made at run time and put in place of the marker. This is done before parsing,
    // which works because Base64 has no characters that would need escaping in a JSON string.
    json.replace(QStringLiteral("$F28"), archived(*Exvara::TWLApertureValue::initWithApproximateDecimalValue(2.8)));
    // Proper Base64 around proper JSON, but with a type the archive does not know. The entry must
    // therefore fail on its content and not on its encoding.
    json.replace(QStringLiteral("$EVIL"),
                 QString::fromLatin1(QByteArray(R"({"type":"NSKeyedArchiverRoot","class":"Anything"})").toBase64()));
    const auto s = TarnwellCameraSettings::decoded(QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap());
    EXPECT_EQ(s.mirrored, c.mirrored);
    EXPECT_EQ(s.slowAutofocus, c.slowAutofocus);
    EXPECT_EQ(s.softExposureSimulationModeDesiredAtConnect, c.mode);
    std::vector<Key> keys;
    for (const auto& [k, v] : s.settings) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
}

// Each record decodes as far as it can. A flag or mode of the wrong kind falls back to its
// default: "no" leaves mirrored true, 1 does not turn slowAutofocus on, and the mode "auto"
// becomes off. A bad entry is dropped without harming its neighbours, as isoSpeed 5 beside a good
// aperture. An entry with nothing but a description is still good, as focusMode shows.
INSTANTIATE_TEST_SUITE_P(
    Stored, DecodeTableTest,
    ::testing::Values(
        DecodeCase{"onlyMirroredFalse", R"({"mirrored": false})", false, false, Mode::off, {}},
        DecodeCase{"unknownModeAndBadEntry",
                   R"({"softExposureSimulationMode": "auto", "isoSpeed": 5, "aperture": {"exposureValue": "$F28", "description": "f/2.8"}})",
                   true, false, Mode::off, {Key::aperture}},
        DecodeCase{"modeOnAndFlagsOfWrongKind", R"({"softExposureSimulationMode": "on", "mirrored": "no", "slowAutofocus": 1})",
                   true, false, Mode::on, {}},
        DecodeCase{"unknownArchiveTypeIsBad",
                   R"({"shutterSpeed": {"exposureValue": "$EVIL", "description": "1/60"}, "whiteBalance": {"commonValue": 3}})",
                   true, false, Mode::off, {Key::whiteBalance}},
        DecodeCase{"archiveNotBase64IsBad", R"({"aperture": {"exposureValue": "%%%"}, "focusMode": {"description": "AF-S"}})",
                   true, false, Mode::off, {Key::focusMode}},
        DecodeCase{"unknownKeysIgnored", R"({"colour": {"commonValue": 1}, "imageQuality": {"commonValue": 2.5}})", true,
                   false, Mode::off, {Key::imageQuality}}),
    [](const auto& info) { return std::string(info.param.name); });

// An array where an object belongs is dropped like the other bad entries, and the log names its
// key so that the loss can be traced.
TEST(DslrStoredSettings, BadEntryIsLogged) {
    testsupport::TestEnvironment env;
    const qint64 mark = recordtest::startLogCapture();
    TarnwellCameraSettings::decoded(fromJson(R"({"isoSpeed": [1, 2]})"));
    EXPECT_TRUE(recordtest::logSince(mark).contains(QStringLiteral("TarnwellCameraSettings: dropping bad stored entry isoSpeed")));
}

TEST(DslrStoredSettings, RoundTripKeepsValuesAndTexts) {
    testsupport::TestEnvironment env;
    TarnwellCameraSettings s;
    s.mirrored = false;
    s.slowAutofocus = true;
    s.softExposureSimulationModeDesiredAtConnect = Mode::on;
    s.setExposureSetting(Key::aperture, Exvara::TWLApertureValue::initWithApproximateDecimalValue(5.6), QStringLiteral("f/5.6"));
    // Stored without a description on purpose: a missing text must come back as missing and not as
    // an empty one.
    s.setExposureSetting(Key::shutterSpeed, Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 60), std::nullopt);
    s.setExposureSetting(Key::isoSpeed, Exvara::TWLISOValue::automaticISO(), QStringLiteral("Auto"));
    s.setSetting(Key::whiteBalance, 4, QStringLiteral("Daylight"));
    // Through JSON text, as the cloud document carries it.
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(s.encoded())).toJson();
    const auto back = TarnwellCameraSettings::decoded(QJsonDocument::fromJson(text).object().toVariantMap());
    EXPECT_FALSE(back.mirrored);
    EXPECT_TRUE(back.slowAutofocus);
    EXPECT_EQ(back.softExposureSimulationModeDesiredAtConnect, Mode::on);
    ASSERT_EQ(back.settings.size(), 4u);
    for (const Key k : {Key::aperture, Key::shutterSpeed, Key::isoSpeed}) {
        const auto& a = s.settings.at(k);
        const auto& b = back.settings.at(k);
        ASSERT_TRUE(b.exposureValue) << TarnwellCameraSettings::storedKey(k).toStdString();
        // Decoding builds new value objects, so they are compared by content and not by pointer.
        EXPECT_TRUE(a.exposureValue->isEqual(*b.exposureValue));
        EXPECT_EQ(a.descriptionOpt, b.descriptionOpt);
        // An exposure entry must not gain a common value on its way through JSON, and the white
        // balance entry below must not gain an exposure value.
        EXPECT_FALSE(b.commonValue);
    }
    EXPECT_EQ(back.settings.at(Key::whiteBalance).commonValue, 4);
    EXPECT_FALSE(back.settings.at(Key::whiteBalance).exposureValue);
}

// Tells two gaps apart. "Unknown" means there is no entry, either because the property has no
// settings key (ExposureCompensation) or because nothing was saved (ISOSpeed). "n/a" means an
// entry exists but has no description (FocusMode).
TEST(DslrStoredSettings, SavedValueDescriptions) {
    testsupport::TestEnvironment env;
    TarnwellCameraSettings s;
    s.setSetting(Key::focusMode, 1, std::nullopt);
    s.setSetting(Key::whiteBalance, 2, QStringLiteral("Cloudy"));
    const std::vector<std::pair<TWLPropertyIdentifier, QString>> cases{
        {TWLPropertyIdentifier::ExposureCompensation, "Unknown"},
        {TWLPropertyIdentifier::ISOSpeed, "Unknown"},
        {TWLPropertyIdentifier::FocusMode, "n/a"},
        {TWLPropertyIdentifier::WhiteBalance, "Cloudy"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(s.savedValueDescription(id), text) << int(id);
}

// An entry holds either an exposure value or a common value. Setting one kind clears the other,
// and the description is replaced along with it, even by none.
TEST(DslrStoredSettings, CommonValueReplacesAnExposureValue) {
    testsupport::TestEnvironment env;
    TarnwellCameraSettings s;
    s.setExposureSetting(Key::isoSpeed, Exvara::TWLISOValue::initWithNumericISOValue(400), QStringLiteral("400"));
    s.setSetting(Key::isoSpeed, 7, QStringLiteral("Seven"));
    const auto& e = s.settings.at(Key::isoSpeed);
    EXPECT_FALSE(e.exposureValue);
    EXPECT_EQ(e.commonValue, 7);
    EXPECT_EQ(e.descriptionOpt, QStringLiteral("Seven"));
    s.setExposureSetting(Key::isoSpeed, Exvara::TWLISOValue::initWithNumericISOValue(800), std::nullopt);
    EXPECT_FALSE(s.settings.at(Key::isoSpeed).commonValue);
    EXPECT_FALSE(s.settings.at(Key::isoSpeed).descriptionOpt);
}

TEST(DslrStoredSettings, KeysAndIdentifiers) {
    // Both mappings must lead back to where they began: identifier to key and back, and key to
    // stored text and back. A new stored property has to be added on each side.
    for (const auto id : TarnwellCameraSettings::storedPropertyIdentifiers) {
        const auto key = TarnwellCameraSettings::settingsKey(id);
        ASSERT_TRUE(key);
        EXPECT_EQ(TarnwellCameraSettings::propertyIdentifier(*key), id);
        EXPECT_EQ(TarnwellCameraSettings::codingKey(TarnwellCameraSettings::storedKey(*key)), key);
    }
    EXPECT_EQ(TarnwellCameraSettings::storedKey(Key::softExposureSimulationModeDesiredAtConnect),
              QStringLiteral("softExposureSimulationMode"));
    // The mode is stored under a shorter name than its key has, and the long name is not accepted
    // when reading.
    EXPECT_FALSE(TarnwellCameraSettings::codingKey(QStringLiteral("softExposureSimulationModeDesiredAtConnect")));
    EXPECT_FALSE(TarnwellCameraSettings::settingsKey(TWLPropertyIdentifier::ExposureCompensation));
    EXPECT_FALSE(TarnwellCameraSettings::propertyIdentifier(Key::mirrored));
}

// The records live inside the device settings, one per model name. Without device settings a store
// is dropped silently, so the settings must exist before anything can be kept.
TEST(DslrStoredSettings, ModelRecordLivesInTheDeviceSettings) {
    testsupport::TestEnvironment env;
    EXPECT_FALSE(TarnwellCameraSettings::forModel(QStringLiteral("X")));
    TarnwellCameraSettings().storeForModel(QStringLiteral("X"));  // no device settings: nothing
    EXPECT_FALSE(TarnwellCameraSettings::forModel(QStringLiteral("X")));
    Current::setDeviceSettings(DeviceSettings());
    TarnwellCameraSettings s;
    s.slowAutofocus = true;
    s.storeForModel(QStringLiteral("X"));
    ASSERT_TRUE(TarnwellCameraSettings::forModel(QStringLiteral("X")));
    EXPECT_TRUE(TarnwellCameraSettings::forModel(QStringLiteral("X"))->slowAutofocus);
    EXPECT_FALSE(TarnwellCameraSettings::forModel(QStringLiteral("Y")));
}

struct ChoiceCase {
    const char* name;
    QStringList texts;
    // The position is checked and not the text, so that a choice between equal texts can be tested
    // too.
    int chosen;  // index, -1 for none
};

// Takes the smallest denominator from 30 to 80, both ends included, since that is the longest
// exposure in the range.
class ShutterChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(ShutterChoiceTest, SlowestBetweenOneThirtiethAndOneEightieth) {
    const auto list = values(GetParam().texts);
    EXPECT_EQ(chosenIndex(list, TarnwellCameraSettings::simulationShutterSpeed(list)), GetParam().chosen);
}
// In the first row ⅟60 and ⅟30 are in range and ⅟30 is slower, which gives index 2. In "bounds" 81
// and 29 fall just outside and 80 just inside. In "piecesAfterEmptyOnes" a doubled sign is
// tolerated, while a blank before the number is not: ⅟ 45 would otherwise beat 50. Fractions
// written with a plain slash are passed over.
INSTANTIATE_TEST_SUITE_P(
    Simulation, ShutterChoiceTest,
    ::testing::Values(ChoiceCase{"thirtieth", {"⅟125", "⅟60", "⅟30", "1"}, 2},
                      ChoiceCase{"noneInRange", {"⅟100", "⅟250"}, -1},
                      ChoiceCase{"equalKeepsCameraOrder", {"⅟80", "⅟40", "⅟40"}, 1},
                      ChoiceCase{"bounds", {"⅟81", "⅟29", "⅟80"}, 2},
                      ChoiceCase{"piecesAfterEmptyOnes", {"⅟⅟50", "⅟x50", "⅟ 45"}, 0},
                      ChoiceCase{"plainFractionNotTaken", {"1/30", "30"}, -1},
                      ChoiceCase{"empty", {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks for the text "1600" itself and takes the first match. Neither "ISO 1600" nor "1600.0"
// counts, although a number parser would accept the latter.
class ISOChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(ISOChoiceTest, FirstExactly1600) {
    const auto list = values(GetParam().texts);
    EXPECT_EQ(chosenIndex(list, TarnwellCameraSettings::simulationISO(list)), GetParam().chosen);
}
INSTANTIATE_TEST_SUITE_P(Simulation, ISOChoiceTest,
                         ::testing::Values(ChoiceCase{"firstOfTwo", {"800", "1600", "1600"}, 1},
                                           ChoiceCase{"none", {"1250", "2000"}, -1},
                                           ChoiceCase{"exactText", {"ISO 1600", "1600.0", "1600"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts that read as plain numbers come before all others, and the smallest number wins. Other
// texts matter when there are no numbers at all, and are then ordered as text.
class ApertureChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(ApertureChoiceTest, NumbersFirstThenTexts) {
    const auto list = values(GetParam().texts);
    EXPECT_EQ(chosenIndex(list, TarnwellCameraSettings::simulationAperture(list)), GetParam().chosen);
}
// In "numberBeforeText" 2.8 beats both 8 and Auto. The leading blank turns " 1.4" into a text, so
// 4 wins although it is larger. Among texts alone, Auto sorts before those that start with f.
INSTANTIATE_TEST_SUITE_P(
    Simulation, ApertureChoiceTest,
    ::testing::Values(ChoiceCase{"smallestNumber", {"5.6", "1.8", "11"}, 1},
                      ChoiceCase{"numberBeforeText", {"Auto", "8", "2.8"}, 2},
                      ChoiceCase{"blanksMakeText", {" 1.4", "4"}, 1},
                      ChoiceCase{"onlyTexts", {"f/4", "f/11", "Auto"}, 2},
                      ChoiceCase{"empty", {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A large mixed list sorts without breaking the order's rules.
TEST(DslrSimulation, ApertureOrderIsTotalOnMixedLists) {
    QStringList texts;
    // Every third value is a text, from t0 to t198. The numbers between them fall from 21.9 at
    // index 1 to 2.1 at index 199, so the smallest stands at the very end and the order given is
    // the reverse of the order wanted.
    for (int i = 0; i < 200; ++i) texts << (i % 3 == 0 ? QStringLiteral("t%1").arg(i) : QString::number(22.0 - i * 0.1));
    const auto list = values(texts);
    const auto chosen = TarnwellCameraSettings::simulationAperture(list);
    ASSERT_TRUE(chosen);
    // Built with the same expression as the list entry, so rounding cannot make the two texts
    // differ; both read 2.1.
    EXPECT_EQ(chosen->stringValue(), QString::number(22.0 - 199 * 0.1));
}

}  // namespace
