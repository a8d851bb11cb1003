// Kiosk states, accessory profiles and command templates: pure values.

#include "tests/imaging/ImagingTestSupport.h"

#include "model/DeviceSettingsGlobal.h"
#include "peripherals/TolvaCommandTemplate.h"
#include "peripherals/TolvaDeviceProfileDoc.h"
#include "peripherals/TolvaState.h"
#include "session/Current.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Checks, mostly with tables of cases, how an accessory profile turns a kiosk state into bytes to
// write. A decoded document gives a profile, and the default texts in it become mappings from a
// state to a command id and values. A command's template is then parsed into text and
// placeholders, which take the values in order. Two flags of the profile decide whether numbers go
// out as text or raw bytes, and whether as one write or several. Expected bytes are spelled as hex
// digits. Tests that change the current settings or capture the log set up a TestEnvironment
// first.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(KioskStates, TwentyFiveStatesByExactRawName) {
    const auto& all = allTolvaStates();
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(all.front(), TolvaState::appStart);
    EXPECT_EQ(all.back(), TolvaState::cameraSettings);
    EXPECT_EQ(static_cast<int>(TolvaState::noTouches), 23);
    QStringList ephemeral;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The list is in the order of the enum values, so a state's number is also its index.
        // Inserting a state in the middle would shift the numbers after it, including the 23
        // checked above.
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(platform::fromRawValue<TolvaState>(rawValue(all[i])), all[i]);
        if (isEphemeral(all[i])) ephemeral << rawValue(all[i]);
    }
    EXPECT_EQ(ephemeral, QStringList({"externalCameraConnected", "serverResponseReceived", "noTouches"}));
    EXPECT_EQ(rawValue(TolvaState::countdownToAiPhoto2), "countdownToAiPhoto2");
    // Raw names match exactly. A different case, a trailing space, an empty text or a shortened
    // name gives an empty optional, not the nearest state.
    for (const char* wrong : {"appstart", "AppStart", "appStart ", "", "noTouch"})
        EXPECT_EQ(platform::fromRawValue<TolvaState>(QString::fromLatin1(wrong)), std::nullopt) << wrong;
}

TEST(KioskStates, LabelsFollowTheOperatorsTexts) {
    testsupport::TestEnvironment env;
    EXPECT_EQ(label(TolvaState::noTouches), "No touch for 3 minutes");
    DeviceSettingsGlobal global = DeviceSettingsGlobal::newDefault();
    // The operator's texts are keyed by the built-in label, not by the raw name. Rewording a
    // built-in label would therefore lose the replacements entered for it. The raw name stays the
    // same whatever the label says.
    global.strings.insert("No touch for 3 minutes", "Idle");
    Current::setDeviceSettingsGlobal(global);
    EXPECT_EQ(label(TolvaState::noTouches), "Idle");
    EXPECT_EQ(rawValue(TolvaState::noTouches), "noTouches");
}

// The base document holds the required keys and leaves out the write flags, the mappings and the
// default values. Each case changes one thing in a fresh copy of it.
QVariantMap profileDocument() {
    return QVariantMap{
        {"documentId", "p1"},
        {"name", "LED"},
        {"commands", QVariantMap{{"color", QVariantMap{{"description", "Colour"}, {"command", "{{uint8-r}}"}}}}},
        {"defaults", QVariantMap{{"appStart", "color,1"}}},
        {"serviceDiscoveryRequiresConnect", false},
        {"peripheralService", "FFE0"},
        {"minBuild", qlonglong(1)},
    };
}

// A required key that is missing, null or of the wrong type fails the whole document. Optional
// parts are treated differently: a write flag of the wrong type reads as false, and bad mappings
// are dropped. Default values may be null, but any other wrong type in them is an error.
TEST(AccessoryProfiles, DecodingFollowsRequiredAndOptionalKeys) {
    struct Case {
        const char* what;
        std::function<void(QVariantMap&)> edit;
        bool decodes;
        std::function<void(const TolvaDeviceProfileDoc&)> check;
    };
    // Stands in for the check in cases that must throw, where the loop goes on to the next case
    // before calling it.
    auto none = [](const TolvaDeviceProfileDoc&) {};
    const std::vector<Case> cases{
        {"plain", [](QVariantMap&) {}, true,
         [](const TolvaDeviceProfileDoc& p) {
             EXPECT_FALSE(p.writesOnlyStrings);
             EXPECT_FALSE(p.writesVariablesIndividually);
             EXPECT_FALSE(p.mappings);
             EXPECT_EQ(p.commands.value("color").defaultValues, std::nullopt);
         }},
        {"no peripheralService", [](QVariantMap& d) { d.remove("peripheralService"); }, false, none},
        {"minBuild as text", [](QVariantMap& d) { d["minBuild"] = "1"; }, false, none},
        {"null name", [](QVariantMap& d) { d["name"] = QVariant::fromValue(nullptr); }, false, none},
        {"writesOnlyStrings as text", [](QVariantMap& d) { d["writesOnlyStrings"] = "true"; }, true,
         [](const TolvaDeviceProfileDoc& p) { EXPECT_FALSE(p.writesOnlyStrings); }},
        {"writesVariablesIndividually true", [](QVariantMap& d) { d["writesVariablesIndividually"] = true; }, true,
         [](const TolvaDeviceProfileDoc& p) { EXPECT_TRUE(p.writesVariablesIndividually); }},
        {"one mapping without commandId",
         [](QVariantMap& d) {
             // One of the two entries is good, yet both are lost: a single mapping without
             // commandId makes the profile behave as if it had none at all.
             d["mappings"] = QVariantMap{{"appStart", QVariantMap{{"commandId", "color"}}},
                                         {"noTouches", QVariantMap{{"commandValues", QVariantList{"1"}}}}};
         },
         true, [](const TolvaDeviceProfileDoc& p) { EXPECT_FALSE(p.mappings); }},
        {"good mappings",
         [](QVariantMap& d) {
             d["mappings"] = QVariantMap{{"appStart", QVariantMap{{"commandId", "color"}, {"commandValues", QVariantList{"9"}}}}};
         },
         true,
         [](const TolvaDeviceProfileDoc& p) {
             ASSERT_TRUE(p.mappings);
             EXPECT_EQ(p.mappings->value("appStart").commandValues, QStringList{"9"});
         }},
        {"defaultValues null",
         [](QVariantMap& d) {
             d["commands"] = QVariantMap{{"c", QVariantMap{{"description", "x"}, {"command", "y"}, {"defaultValues", QVariant::fromValue(nullptr)}}}};
         },
         true, [](const TolvaDeviceProfileDoc& p) { EXPECT_EQ(p.commands.value("c").defaultValues, std::nullopt); }},
        {"defaultValues a number",
         [](QVariantMap& d) {
             // A number is refused here, whereas null in the case above counts as not given.
             // Unlike the write flags, this optional key isn't forgiven a wrong type.
             d["commands"] = QVariantMap{{"c", QVariantMap{{"description", "x"}, {"command", "y"}, {"defaultValues", 3}}}};
         },
         false, none},
        {"a command without command",
         [](QVariantMap& d) { d["commands"] = QVariantMap{{"c", QVariantMap{{"description", "x"}}}}; }, false, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap doc = profileDocument();
        c.edit(doc);
        if (!c.decodes) {
            EXPECT_THROW(TolvaDeviceProfileDoc::decode(doc), DecodingError);
            continue;
        }
        const TolvaDeviceProfileDoc p = TolvaDeviceProfileDoc::decode(doc);
        c.check(p);
        // Decoding what was encoded must give an equal profile, also where the decoder had
        // replaced or dropped something from the document.
        EXPECT_EQ(TolvaDeviceProfileDoc::decode(p.encode()), p) << "round trip";
    }
}

TEST(AccessoryProfiles, EncodingWritesNineKeysWithoutOptionals) {
    const TolvaDeviceProfileDoc p = TolvaDeviceProfileDoc::decode(profileDocument());
    const QVariantMap encoded = p.encode();
    // QVariantMap sorts its keys, so the expected list is alphabetical. The two write flags are
    // written although the document didn't have them, while absent mappings get no key.
    EXPECT_EQ(encoded.keys(), QStringList({"commands", "defaults", "documentId", "minBuild", "name", "peripheralService",
                                           "serviceDiscoveryRequiresConnect", "writesOnlyStrings",
                                           "writesVariablesIndividually"}));
    TolvaDeviceProfileDoc q = p;
    // Absent and empty mappings compare as different, so code that tests for mappings must not
    // treat the two as one.
    q.mappings = TolvaDeviceMappings{};
    EXPECT_NE(p, q) << "no mappings differs from empty mappings";
}

TEST(AccessoryProfiles, MappingsFromDefaults) {
    struct Case {
        QString text;
        QString commandId;
        std::optional<QStringList> values;
    };
    // Texts are split at commas, empty pieces are dropped and the first piece is the command id. A
    // piece starting with "(" opens a tuple that runs until a later piece ends with ")". So "(5)"
    // alone isn't closed and is lost, while "(5),6)" becomes one value. If the id is the sole
    // piece the values are absent; if pieces followed but none was complete, the list is empty.
    // Spaces are kept.
    const std::vector<Case> cases{
        {"setColor,(255,0,0),128", "setColor", QStringList{"(255,0,0)", "128"}},
        {"off", "off", std::nullopt},
        {"cmd,,", "cmd", std::nullopt},
        {"cmd,(1,2", "cmd", QStringList{}},
        {"cmd,a)", "cmd", QStringList{"a)"}},
        {"cmd,(5)", "cmd", QStringList{}},
        {"cmd,(5),6)", "cmd", QStringList{"(5),6)"}},
        {" cmd, 5", " cmd", QStringList{" 5"}},
    };
    for (const Case& c : cases) {
        TolvaDeviceProfileDoc p;
        p.defaults.insert("appStart", c.text);
        const TolvaDeviceMappings m = p.makeMappings();
        ASSERT_TRUE(m.contains("appStart")) << c.text.toStdString();
        EXPECT_EQ(m.value("appStart").commandId, c.commandId) << c.text.toStdString();
        EXPECT_EQ(m.value("appStart").commandValues, c.values) << c.text.toStdString();
    }
}

TEST(AccessoryProfiles, UnknownStateKeysAndEmptyTextsAreSkippedWithAWarning) {
    testsupport::TestEnvironment env;
    testing_support::LogCapture log;
    TolvaDeviceProfileDoc p;
    // Three outcomes in one map: "AppStart" has the wrong case and names no state, "noTouches" is
    // good, and ",," leaves no piece to serve as command id.
    p.defaults = {{"AppStart", "on"}, {"noTouches", "off,1"}, {"appStart", ",,"}};
    const TolvaDeviceMappings m = p.makeMappings();
    EXPECT_EQ(m.keys(), QStringList{"noTouches"});
    EXPECT_EQ(log.linesContaining("TolvaDeviceProfileDoc makeMappings: WARNING couldn't make a mapping for AppStart - on").size(), 1);
}

struct Example {
    const char* what;
    QString commandTemplate;
    // An absent list and an empty one differ: without a list, a template is sent as text with its
    // braces, while a list makes its placeholders be read.
    std::optional<QStringList> values;
    bool strings;
    bool individually;
    // One entry per write. A list holding an empty QByteArray is a single write of no bytes, while
    // an empty list means nothing is written.
    QList<QByteArray> writes;
};

TEST(CommandTemplates, WorkedExamplesByteForByte) {
    // The doubled backslashes put a backslash and a letter into the template, as a stored profile
    // would have them. Turning them into carriage return and line feed is part of what is tested.
    const QString set = "SET {{uint8-r}},{{uint8-g}},{{uint8-b}}\\r\\n";
    const QStringList rgb{"255", "128", "0"};
    // Raw numbers are written with the high byte first: 1000 is 03 E8 and 70000 is 00 01 11 70. A
    // placeholder of unknown kind, such as foo or hexColor with a capital C, writes nothing but
    // uses up its value, so the next takes the one after. A placeholder without a name takes no
    // value. A value that doesn't fit, such as 300 for uint8, also writes nothing; joined this
    // leaves one empty write, individually none. With three opening braces the extra one becomes
    // part of the kind, which is then unknown.
    const std::vector<Example> cases{
        {"joined raw", set, rgb, false, false, {hex("53455420FF2C802C000D0A")}},
        {"strings", set, rgb, true, false, {QByteArray("SET 255,128,0\r\n")}},
        {"individual raw", set, rgb, false, true, {hex("53455420"), hex("FF"), hex("2C"), hex("80"), hex("2C"), hex("00"), hex("0D0A")}},
        {"uint16 uint32", "{{uint16-level}}{{uint32-ms}}", QStringList{"1000", "70000"}, false, false, {hex("03E800011170")}},
        {"uint32Color", "{{uint32Color-c}}", QStringList{"4278190080"}, true, false, {hex("FF000000")}},
        {"range raw", "{{uint32RangeUint8-v}}", QStringList{"16777216"}, false, false, {hex("01000000")}},
        {"range strings", "{{uint32RangeUint8-v}}", QStringList{"16777216"}, true, false, {hex("31")}},
        {"b64", "{{b64Data-blob}}", QStringList{"AQID"}, false, false, {hex("010203")}},
        {"b64 padded", "{{b64Data-blob}}", QStringList{"AQI"}, false, false, {hex("0102")}},
        {"b64 binary", "{{b64Data-blob}}", QStringList{"AP8="}, false, false, {hex("00FF")}},
        {"b64 line break", "{{b64Data-blob}}", QStringList{"AQ\nID"}, false, false, {QByteArray()}},
        {"b64 one char over", "{{b64Data-blob}}", QStringList{"AQIDA"}, false, false, {QByteArray()}},
        {"tuple", "{{stringColorTuple-c}}", QStringList{"(255, 128, 0)"}, false, false, {QByteArray("(255, 128, 0)")}},
        {"tuple of two", "{{stringColorTuple-c}}", QStringList{"(255, 128)"}, false, false, {QByteArray()}},
        {"line feed", "{{uint8-v}}\\n", QStringList{"5"}, false, false, {hex("050A")}},
        {"no values", "PING\\n", std::nullopt, true, true, {hex("50494E470A")}},
        {"no values, braces as text", "A{{uint8-v}}", std::nullopt, false, false, {QByteArray("A{{uint8-v}}")}},
        {"second finds no value", "{{uint8-a}}{{uint8-b}}", QStringList{"7"}, false, false, {hex("07")}},
        {"unknown kind uses a value", "{{uint8-a}}{{foo-b}}{{uint8-c}}", QStringList{"1", "2", "3"}, false, false, {hex("0103")}},
        {"nameless takes none", "{{uint8}}{{uint8-c}}", QStringList{"1", "2"}, false, false, {hex("01")}},
        {"out of range", "{{uint8-a}}", QStringList{"300"}, false, false, {QByteArray()}},
        {"out of range, individually", "{{uint8-a}}", QStringList{"300"}, false, true, {}},
        {"text only with values", "ON\\r", QStringList{}, false, false, {hex("4F4E0D")}},
        {"text only individually", "ON", QStringList{"1"}, false, true, {QByteArray("ON")}},
        {"empty template", "", QStringList{}, false, false, {QByteArray()}},
        {"empty template individually", "", QStringList{}, false, true, {}},
        {"single braces are text", "a{b}{{uint8-x}}}", QStringList{"1"}, false, false, {QByteArray("a{b}\x01}", 6)}},
        {"three opening braces", "{{{uint8-a}}{{uint8-b}}", QStringList{"1", "2"}, false, false, {hex("02")}},
        {"capital C hexColor", "{{hexColor-c}}{{uint8-b}}", QStringList{"#ff0000", "2"}, false, false, {hex("02")}},
        {"hexcolor raw", "{{hexcolor-c}}", QStringList{"#FF8000"}, false, false, {hex("FF8000")}},
        {"hexcolor raw with alpha", "{{hexcolor-c}}", QStringList{"#FF800010"}, false, false, {hex("FF800010")}},
        {"hexcolor strings", "{{hexcolor-c}}", QStringList{"#FF8000"}, true, false, {QByteArray("#FF8000")}},
        {"string", "{{string-t}}!", QStringList{"hé"}, false, false, {QByteArray("h\xC3\xA9!")}},
        {"other backslashes stay", "a\\tb\\\\n", std::nullopt, false, false, {QByteArray("a\\tb\\\n")}},
    };
    for (const Example& c : cases) {
        // The profile is otherwise empty, so apart from template and values, the two flags are all
        // that shapes the result.
        TolvaDeviceProfileDoc profile;
        profile.writesOnlyStrings = c.strings;
        profile.writesVariablesIndividually = c.individually;
        EXPECT_EQ(makeCommandData(c.values, profile, c.commandTemplate), c.writes) << c.what;
    }
}

TEST(CommandTemplates, ValueTextsAndShownValues) {
    struct Case {
        QString spec;
        QString text;
        // An absent text means that no variable is made from the value.
        std::optional<QString> shown;
    };
    // Integers may have a sign and leading zeros, and the text is shown as entered, not
    // normalised. A leading space, a hex prefix or a value past the type's limit is refused.
    // Colours are shown as hex: 4278190080 is FF000000, shown as #ff0000 from its first three
    // bytes. Leading dashes in the spec are skipped, but an empty name is refused.
    const std::vector<Case> cases{
        {"uint8-a", "-0", "-0"},
        {"uint8-a", "+0", "+0"},
        {"uint8-a", "+007", "+007"},
        {"uint8-a", "-1", std::nullopt},
        {"uint8-a", " 5", std::nullopt},
        {"uint8-a", "0x10", std::nullopt},
        {"uint8-a", "256", std::nullopt},
        {"uint8-a", "", std::nullopt},
        {"uint16-a", "65535", "65535"},
        {"uint16-a", "65536", std::nullopt},
        {"uint32-a", "4294967295", "4294967295"},
        {"uint32-a", "4294967296", std::nullopt},
        {"uint32Color-c", "4278190080", "#ff0000"},
        {"uint32RangeUint8-v", "16777216", "1"},
        {"stringColorTuple-c", "(255, 128, 0)", "#ff8000"},
        {"b64Data-x", "aGk", "aGk"},
        {"--uint8-a", "3", "3"},
        {"uint8-", "3", std::nullopt},
    };
    for (const Case& c : cases) {
        // The list is passed so that its first entry can be taken. The second entry stands for a
        // value meant for a later placeholder.
        QStringList values{c.text, "next"};
        const auto v = TolvaDeviceStateCommandVariable::make(c.spec, values);
        EXPECT_EQ(v ? std::optional<QString>(v->valueString) : std::nullopt, c.shown) << c.spec.toStdString() << " " << c.text.toStdString();
    }
    QStringList values{"9"};
    // The kind ends at the first dash and everything after it is the name, further dashes
    // included. Making the variable also removes its value from the list, which is empty
    // afterwards.
    const auto v = TolvaDeviceStateCommandVariable::make("uint8-a-\\n", values);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name, "a-\\n") << "escapes stay inside a placeholder's name";
    EXPECT_TRUE(values.isEmpty());
    QStringList one{"1"};
    TolvaDeviceProfileDoc strings;
    strings.writesOnlyStrings = true;
    // With strings on, the value goes out as the digit character "1", not as the byte 01.
    EXPECT_EQ(TolvaDeviceStateCommandVariable::make("uint8-a", one)->commandData(strings, {}), "1");
}

TEST(CommandTemplates, VariablesKeepTheIndexOfTheirValue) {
    // Four placeholders meet three values: a takes "1", foo uses up "2" and is dropped, c takes
    // "3", and d finds nothing and is left out. An index counted over the surviving variables
    // would give c the value 1 and point it at the wrong text.
    const auto segments = parseCommandTemplate("{{uint8-a}}{{foo-b}}{{uint8-c}}{{uint8-d}}");
    const auto variables = makeVariables(segments, QStringList{"1", "2", "3"});
    ASSERT_EQ(variables.size(), 2);
    EXPECT_EQ(variables[0].variable.name, "a");
    EXPECT_EQ(variables[0].valueIndex, 0);
    EXPECT_EQ(variables[1].variable.name, "c");
    EXPECT_EQ(variables[1].valueIndex, 2) << "the dropped placeholder used up the value at 1";
}

}  // namespace
