// Display texts of the Olympus camera's values, from the library's strings
// tables: a value shows its text, never its key.

#include "TarnwellCore/Olympus/Properties/TWLOlympusPropertyDescription.h"

#include <QVariant>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using D = TWLOlympusPropertyDescription;

namespace {

struct Case {
    uint64_t identifier;
    uint64_t value;
    const char* text;
};

// The display function is passed as a pointer, so both the described and the derived values go
// through the same check. A failure prints the identifier and the value of its case.
void expectTexts(QString (*display)(const QVariant&, uint64_t), std::initializer_list<Case> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(display(QVariant::fromValue<quint64>(c.value), c.identifier), c.text) << c.identifier << " " << c.value;
}

}  // namespace

TEST(OlympusStrings, DescribedValuesShowTheirTexts) {
    // A number without an entry of its own still shows a text: 999 for identifier 8 gives
    // "Single", the same as 0, and 10 for identifier 19 gives "Auto".
    expectTexts(D::localizedDisplayValueForUniversalValue, {
        {8, 0, "Single"},           {8, 106, "Sequential High"},  {8, 999, "Single"},
        {9, 0, "Intelligent Auto"}, {9, 2, "Shutter Priority"},   {9, 15, "Movie"},
        {16, 3, "Vivid"},           {16, 317, "Bleach Bypass"},   {17, 0, "Pop Art"},
        {17, 14, "Art Bracketing"}, {18, 0, "Off"},               {18, 2, "1.4x"},
        {19, 0, "Auto"},            {19, 14, "Color Temperature"}, {19, 10, "Auto"},
        {20, 2, "Auto"},            {20, 1, "On"},
    });
}

TEST(OlympusStrings, EveryTableValueHasAText) {
    for (uint64_t identifier : {8, 9, 16, 17, 18, 19, 20}) {
        int found = 0;
        // The range is wider than the largest table number used above, 317 for identifier 16.
        for (uint64_t number = 0; number <= 600; ++number) {
            const QVariant value = QVariant::fromValue<quint64>(number);
            const auto raw = D::olympusValueForUniversalValue(value, identifier);
            ASSERT_TRUE(raw) << identifier << " " << number;
            // Every number yields some raw value, but one outside the table yields a value that
            // reads back as a different number. Such numbers are skipped, so only real entries are
            // counted and checked.
            if (D::universalValueForOlympusValue(*raw, identifier).toULongLong() != number) continue;
            ++found;
            const QString text = D::localizedDisplayValueForUniversalValue(value, identifier);
            EXPECT_FALSE(text.isEmpty()) << identifier << " " << raw->toStdString();
            // A text equal to the camera's raw value would mean that no display text was found for
            // it.
            EXPECT_NE(text, *raw) << identifier << " " << raw->toStdString();
        }
        // Without this lower bound the test would pass even if every number had been skipped.
        EXPECT_GE(found, 3) << identifier;
    }
}

TEST(OlympusStrings, DerivedValuesShowTheirTexts) {
    // These values have no default entry to fall back on, unlike the described ones: 2 for
    // identifier 5 shows as "2" rather than as the text of 0.
    expectTexts(D::localizedValueForDerivedUniversalValue, {
        {4, 0, "Full"},           {4, 2, "Half"},          {4, 4, "Empty"},
        {5, 0, "Battery"},        {5, 1, "Mains Power"},   {7, 0, "MF"},
        {7, 1, "S-AF+MF"},        {7, 3, "C-AF"},          {7, 4, "C-AF+TR"},
        {15, 0, "No Lens"},       {15, 1, "Lens Attached"}, {22, 0, "Not in use"},
        {22, 1, "Valid reading"}, {22, 2, "Beyond bounds"},
        // Outside a table: the number itself.
        {5, 2, "2"},              {22, 3, "3"},
    });
}
