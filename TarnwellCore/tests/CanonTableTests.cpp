// Canon tables as tables: model families.

#include "TarnwellCore/Canon/RVEOSCameraDeviceIdentification.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using ID = RVEOSCameraDeviceIdentification;

namespace {

TEST(CanonModelIdentification, EdgeCases) {
    struct Case {
        const char* model;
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
    for (const Case& c : cases)
        EXPECT_EQ(c.question(QString::fromLatin1(c.model)), c.expected) << c.model << " / " << c.name;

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
