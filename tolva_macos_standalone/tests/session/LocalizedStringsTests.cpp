// Operator customisations of the program's texts: accepted only when they
// consume the same arguments as the key, and filled by our own formatter.

#include "tests/model/RecordTestSupport.h"

#include "session/LocalizedStrings.h"
#include "services/StringsHolder.h"
#include "model/DeviceSettingsGlobal.h"
#include "session/Current.h"

#include <gtest/gtest.h>

using namespace tolva;

namespace {
// Replaces the whole global settings with defaults plus one text, so cases do not add up. The
// caller has to clear the settings afterwards.
void customize(const QString& key, const QString& text) {
    DeviceSettingsGlobal global = DeviceSettingsGlobal::newDefault();
    global.strings.insert(key, text);
    Current::setDeviceSettingsGlobal(global);
}
}  // namespace

TEST(LocalizedStrings, OverrideAcceptedOnlyWithTheKeysConversions) {
    struct Case {
        QString key;
        QString custom;
        bool accepted;
    };
    // Order may change as long as the same arguments are used: "%2$@ of %1$@" fits "%@ of %@". The
    // conversion must match exactly, so %ld is refused for %d, and using one argument twice is
    // refused too.
    const std::vector<Case> cases{
        {"Current state: %@", "Status: %@!", true},
        {"%1$@ and %2$@", "%2$@ then %1$@", true},
        {"%@ of %@", "%2$@ of %1$@", true},
        {"Close", "Shut 100%% now", true},
        {"%d photos", "%ld photos", false},
        {"Current state: %@", "No placeholder", false},
        {"Current state: %@", "x%@%@", false},
        {"Current state: %@", "%d", false},
        {"Current state: %@", "%2$@", false},
        {"Current state: %@", "%1$@ %1$@", false},
        {"Close", "Close %s", false},
        {"Close", "Shut(%@)", false},  // glued conversions where the key has none
        {"Close", "%n", true},  // no conversion the formatter knows: plain text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + " -> " + c.custom).toStdString());
        customize(c.key, c.custom);
        // Marked anew for each case, so a warning from an earlier one cannot count here.
        const qint64 mark = recordtest::startLogCapture();
        const QString shown = localizedString(c.key);
        EXPECT_EQ(shown, c.accepted ? c.custom : c.key);
        EXPECT_EQ(recordtest::logSince(mark).contains("WARNING: bad string customization - " + c.key + " -> " + c.custom),
                  !c.accepted);

        // However the override reads, the arguments the key asks for fill it
        // and nothing else is read.
        QStringList arguments;
        // Makes one distinct argument per placeholder of the key, "<1>", "<2>" and so on; a key
        // without placeholders gets an empty list.
        for (int i = 0; i < formatPlaceholders(c.key).size(); ++i) arguments << QString("<%1>").arg(i + 1);
        const QString filled = formatLocalized(shown, arguments);
        for (const QString& argument : arguments) EXPECT_TRUE(filled.contains(argument)) << filled.toStdString();
        EXPECT_TRUE(formatPlaceholders(filled).isEmpty()) << filled.toStdString();
    }
    Current::setDeviceSettingsGlobal(std::nullopt);
}

TEST(LocalizedStrings, CustomisationEqualToKeyOrDefaultAndAbsentTables) {
    EXPECT_EQ(localizedString("Close"), QString("Close"));
    customize("Close", "Close");
    const qint64 mark = recordtest::startLogCapture();
    EXPECT_EQ(localizedString("Close"), QString("Close"));
    // The table exists here but has no entry for this key, which is no reason for a warning
    // either.
    EXPECT_EQ(localizedString("OK"), QString("OK"));
    EXPECT_FALSE(recordtest::logSince(mark).contains("WARNING"));
    Current::setDeviceSettingsGlobal(std::nullopt);
}

TEST(LocalizedStrings, FormatterReadsOnlyGivenArguments) {
    // Plain conversions take Ann and then 7, "%%" becomes one percent sign, and "%2$@" reads the
    // second argument again.
    EXPECT_EQ(formatLocalized("%@ took %d%% of %2$@", {"Ann", "7"}), QString("Ann took 7% of 7"));
    // An index past the list stays as written and uses up nothing, so the plain "%@" after it
    // still gets the first argument.
    EXPECT_EQ(formatLocalized("%3$@ and %@", {"a"}), QString("%3$@ and a"));
    EXPECT_EQ(formatLocalized("%@ %@ %@", {}), QString("%@ %@ %@"));
    // Arguments arrive as finished text, so "1.50" is inserted as it stands.
    EXPECT_EQ(formatLocalized("%s %.2f %lld", {"x", "1.50", "9"}), QString("x 1.50 9"));
    EXPECT_EQ(formatLocalized("trailing %", {"x"}), QString("trailing %"));
}

TEST(StringsHolder, KeysFromTheResourceSortedByDefaultText) {
    // A lone line feed separates keys, but a carriage return with line feed stays inside one.
    // Empty lines are dropped, duplicates and leading spaces are kept, and capitals sort before
    // small letters.
    EXPECT_EQ(StringsHolder::keysSortedByDefaultText("b\n\nB\r\nx\n a\nA\nA\n"),
              (QStringList{" a", "A", "A", "B\r\nx", "b"}));
    const QStringList shipped = StringsHolder::shared().strings;
    EXPECT_TRUE(shipped.contains("Current state: %@"));
    EXPECT_TRUE(std::is_sorted(shipped.cbegin(), shipped.cend()));
}
