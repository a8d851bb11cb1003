#pragma once
// Yes/no questions about a Canon model string: its family, whether it is a
// low-end body, whether its live view needs the small-image flag. Every
// comparison ignores letter case.

#include <QString>

namespace TarnwellCore {

class RVEOSCameraDeviceIdentification {
public:
    static bool modelStringIsPowerShotOrIXUSSeries(const QString& model);
    static bool modelStringIsIXUSSeries(const QString& model);
    static bool modelStringIsEOSRSeries(const QString& model);
    static bool modelStringIsEOSR5MarkIISeries(const QString& model);
    static bool modelStringIsEOSMSeries(const QString& model);
    static bool modelStringIsEOSM50Series(const QString& model);
    static bool modelStringIsEOSM6MarkIISeries(const QString& model);
    static bool modelIsEOSM5MarkOneSeries(const QString& model);
    static bool modelStringIs2000DSeries(const QString& model);
    static bool modelStringIs4000DSeries(const QString& model);
    static bool modelStringIs1300DSeries(const QString& model);
    static bool modelStringIs200DSeries(const QString& model);
    static bool modelStringIs250DSeries(const QString& model);
    static bool modelStringIs750DSeries(const QString& model);
    static bool modelStringIs800DSeries(const QString& model);
    static bool modelStringIs850DSeries(const QString& model);
    static bool modelRequiresSmallImageLiveViewFlag(const QString& model);
    static bool modelIsLowEndDevice(const QString& model);
};

}  // namespace TarnwellCore
