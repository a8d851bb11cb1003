// Canon tables as tables: model families.

#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using ID = RVEOSCameraDeviceIdentification;

namespace {

// Checks static lookup functions against fixed inputs, with no camera or simulator involved. The
// first suite asks yes-or-no questions about model strings; the second turns numeric codes into
// constant names and back. The cases sit in local tables that one loop walks, so a new case is a
// new row. The checks are EXPECTs, which let the remaining rows run after a failure. The tests
// share no state and can run in any order.
TEST(CanonModelIdentification, EdgeCases) {
    // Rows pair names that differ by little but must answer differently: "EOS R6" is in the R
    // series, "EOS Rebel R6" is not; "R5m2" is a Mark II, "R5" is not. Families may overlap, so
    // one model can say yes twice: "Kiss X9i" is both 200D and 800D. The lower-case PowerShot rows
    // require a match whatever the case.
    struct Case {
        const char* model;
        // A plain function pointer, so a question can only be listed here if it is static and has
        // exactly this signature.
        bool (*question)(const QString&);
        const char* name;
        bool expected;
    } cases[] = {
        {"Canon EOS Rebel T7i", ID::modelStringIs800DSeries, "800D", true},
        {"Canon EOS Rebel T7i", ID::modelStringIs2000DSeries, "2000D", false},
        {"Canon EOS Rebel T7i", ID::modelIsLowEndDevice, "low-end", false},
        {"Canon EOS 2000D", ID::modelStringIs2000DSeries, "2000D", true},
        {"Canon EOS 2000D", ID::modelIsLowEndDevice, "low-end", true},
        {"Canon EOS 2000D", ID::modelRequiresSmallImageLiveViewFlag, "small", true},
        {"Canon EOS R", ID::modelStringIsEOSRSeries, "R", true},
        {"Canon EOS R6", ID::modelStringIsEOSRSeries, "R", true},
        {"Canon EOS Rebel R6", ID::modelStringIsEOSRSeries, "R", false},
        {"Canon EOS R6", ID::modelIsLowEndDevice, "low-end", false},
        {"Canon EOS R5m2", ID::modelStringIsEOSR5MarkIISeries, "R5m2", true},
        {"Canon EOS R5", ID::modelStringIsEOSR5MarkIISeries, "R5m2", false},
        {"Canon EOS M", ID::modelStringIsEOSMSeries, "M", true},
        {"Canon EOS M", ID::modelIsLowEndDevice, "low-end", true},
        {"Canon EOS M", ID::modelRequiresSmallImageLiveViewFlag, "small", true},
        {"Canon EOS M50", ID::modelStringIsEOSMSeries, "M", true},
        {"Canon EOS M50", ID::modelStringIsEOSM50Series, "M50", true},
        {"Canon EOS M50", ID::modelIsEOSM5MarkOneSeries, "M5 one", false},
        {"Canon EOS M5", ID::modelIsEOSM5MarkOneSeries, "M5 one", true},
        {"Canon EOS M6 Mark II", ID::modelStringIsEOSMSeries, "M", true},
        {"Canon EOS M6 Mark II", ID::modelStringIsEOSM6MarkIISeries, "M6 II", true},
        {"Canon EOS M6 Mark II", ID::modelRequiresSmallImageLiveViewFlag, "small", true},
        {"canon powershot g7 x mark ii", ID::modelStringIsPowerShotOrIXUSSeries, "PowerShot", true},
        {"canon powershot g7 x mark ii", ID::modelIsLowEndDevice, "low-end", true},
        {"canon powershot g7 x mark ii", ID::modelRequiresSmallImageLiveViewFlag, "small", true},
        {"Canon IXUS 285", ID::modelStringIsIXUSSeries, "IXUS", true},
        {"Canon PowerShot ELPH 360", ID::modelStringIsIXUSSeries, "IXUS", true},
        {"Canon EOS Kiss X9i", ID::modelStringIs200DSeries, "200D", true},
        {"Canon EOS Kiss X9i", ID::modelStringIs800DSeries, "800D", true},
        {"Canon EOS Kiss X10i", ID::modelStringIs250DSeries, "250D", true},
        {"Canon EOS Kiss X10i", ID::modelStringIs850DSeries, "850D", true},
        {"Canon EOS 4000D", ID::modelStringIs4000DSeries, "4000D", true},
        {"Canon EOS Rebel T10i", ID::modelStringIs4000DSeries, "4000D", false},
        {"Canon EOS 1300D", ID::modelStringIs1300DSeries, "1300D", true},
        {"Canon EOS Rebel T6i", ID::modelStringIs1300DSeries, "1300D", false},
        {"Canon EOS Rebel T6i", ID::modelStringIs750DSeries, "750D", true},
    };
    // All rows fail on the same source line, so the model and the question's label are streamed to
    // tell them apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.question(QString::fromLatin1(c.model)), c.expected) << c.model << " / " << c.name;

    // The 5D Mark IV belongs to none of these families, so each listed question must say no. Its
    // "Mark" would catch an M series test that merely looks for an M after a space. The list is
    // kept by hand: a new question is covered only once it is added.
    bool (*all[])(const QString&) = {
        ID::modelStringIsPowerShotOrIXUSSeries, ID::modelStringIsIXUSSeries, ID::modelStringIsEOSRSeries,
        ID::modelStringIsEOSR5MarkIISeries,     ID::modelStringIsEOSMSeries, ID::modelStringIsEOSM50Series,
        ID::modelStringIsEOSM6MarkIISeries,     ID::modelIsEOSM5MarkOneSeries, ID::modelStringIs2000DSeries,
        ID::modelStringIs4000DSeries,           ID::modelStringIs1300DSeries, ID::modelStringIs200DSeries,
        ID::modelStringIs250DSeries,            ID::modelStringIs750DSeries, ID::modelStringIs800DSeries,
        ID::modelStringIs850DSeries,            ID::modelRequiresSmallImageLiveViewFlag, ID::modelIsLowEndDevice};
    for (auto q : all) EXPECT_FALSE(q(QStringLiteral("Canon EOS 5D Mark IV")));
}

}  // namespace

// ---- Code names

#include "TarnwellCore/Canon/RVCanonFriendlyConstants.h"

namespace {

using C = RVCanonFriendlyConstants;

// Puts a missing entry into the same string column as a found one, and keeps it distinct from an
// entry whose name is empty.
QString nameOr(const std::optional<QString>& name) { return name.value_or(QStringLiteral("(none)")); }

// Counts guard the rows that the name checks below don't touch: an entry lost or added by accident
// changes the total. A deliberate change to a table needs its number changed here too.
TEST(CanonCodeNames, TablesHoldTheirEntries) {
    struct Case {
        C::Table table;
        int entries;
    } cases[] = {{C::Table::Property, 122}, {C::Table::Event, 27},         {C::Table::Operation, 81},
                 {C::Table::Response, 41},  {C::Table::ObjectFormat, 33},  {C::Table::AEMode, 25},
                 {C::Table::EVFDestination, 5}, {C::Table::Aperture, 54},  {C::Table::ISO, 35},
                 {C::Table::DriveMode, 13}, {C::Table::ShutterSpeed, 76},  {C::Table::ExposureCompensation, 41},
                 {C::Table::LiveViewAFSystem, 14}, {C::Table::BatteryPowerLevel, 5}, {C::Table::BatterySelect, 2},
                 {C::Table::FocusMode, 2},  {C::Table::LensStatus, 2},     {C::Table::BracketMode, 2},
                 {C::Table::MirrorLockupStatus, 2}, {C::Table::MirrorLockupStage, 3}, {C::Table::WhiteBalance, 15}};
    for (const Case& c : cases) EXPECT_EQ(C::entryCount(c.table), c.entries) << int(c.table);
}

// EVF destinations are bit sets, joined with " | ": 3 is 1 + 2 and 0xA is 2 + 8, and the shared
// bit 2 gives the shared name PTP. They return a string even without a match, hence no nameOr().
// Elsewhere a gap must stay a gap, and tables must not leak into each other: 0xB103 is an object
// format but has no response name.
TEST(CanonCodeNames, EdgeCases) {
    struct Case {
        // Filled while the array is built, so all lookups have run before the first comparison.
        QString got;
        const char* expected;
    } cases[] = {
        {nameOr(C::stringForPropertyCode(0xD11C)), "PTPPropertyCodeEOSCaptureDestination"},
        {nameOr(C::stringForPropertyCode(0xD114)), "(none)"},
        {nameOr(C::stringForPropertyCode(0xD192)), "PTPPropertyCodeEOSCustomFunc19"},
        {nameOr(C::stringForPropertyCode(0xD20D)), "PTPPropertyCodeEOSMovieRecordingQualityEx"},
        {C::stringForEVFDestination(3), "EOSEVFDestinationBuiltInScreen | EOSEVFDestinationPTP"},
        {C::stringForEVFDestination(0xA), "EOSEVFDestinationPTP | EOSEVFDestinationSmartPhone"},
        {C::stringForEVFDestination(4), "EOSEVFDestinationUnknown"},
        {C::stringForEVFDestination(0), "EOSEVFDestinationNone"},
        {nameOr(C::stringForExposureCompensation(248)), "EOSExposureCompensation_Minus_1"},
        {nameOr(C::stringForExposureCompensation(254)), "(none)"},
        {nameOr(C::stringForAEMode(0xFFFFFFFF)), "EOSAEModeUnknown"},
        {nameOr(C::stringForAEMode(16)), "(none)"},
        {nameOr(C::stringForResponseCode(0x2019)), "PTPResponseCodeDeviceBusy"},
        {nameOr(C::stringForResponseCode(0xA102)), "PTPResponseCodeCanonNotReady"},
        {nameOr(C::stringForResponseCode(0xB103)), "(none)"},
        {nameOr(C::stringForObjectFormat(0xB103)), "PTPObjectFormatCanonCR2"},
        {nameOr(C::stringForOperationCode(0x9116)), "PTPOperationCodeCanonEOSGetEvent"},
        {nameOr(C::stringForOperationCode(0x9111)), "(none)"},
        {nameOr(C::stringForOperationCode(0x101C)), "PTPOperationCodeInitiateOpenCapture"},
        {nameOr(C::stringForEventCode(0xC1A5)), "EOSEventAEResult"},
        {nameOr(C::stringForEventCode(0xC195)), "EOSEventRecordingTime"},
        {nameOr(C::stringForApertureValue(43)), "EOSApertureValue4_5_3rd"},
        {nameOr(C::stringForISOValue(72)), "EOSISOValue100"},
        {nameOr(C::stringForShutterSpeed(12)), "EOSShutterSpeedBulb"},
        {nameOr(C::stringForDriveMode(16)), "EOSDriveMode10SecTimer"},
        {nameOr(C::stringForWhiteBalance(7)), "(none)"},
        {nameOr(C::fileExtensionForObjectFormat(0x380E)), "tiff"},
        {nameOr(C::fileExtensionForObjectFormat(0xB10B)), "hif"},
        {nameOr(C::fileExtensionForObjectFormat(0x3000)), "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, QLatin1String(c.expected));
    // The reverse lookup takes the full constant name. It has no optional to return, so 0 means
    // "unknown name" and callers must test for it.
    EXPECT_EQ(C::propertyCodeForString(QStringLiteral("PTPPropertyCodeEOSMovieSwitch")), 0xD1C2u);
    EXPECT_EQ(C::propertyCodeForString(QStringLiteral("PTPPropertyCodeEOSNothing")), 0u);
}

}  // namespace
