// The command list and camera information of an Olympus camera, read into
// its device info.

#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {
// Wraps the elements of one case in the root element, so that the tables below list only what
// differs.
QByteArray caminfo(const QByteArray& inner) { return "<caminfo>" + inner + "</caminfo>"; }
}  // namespace

TEST(OlympusDeviceInfo, ReadsTheProfileOfAnEM1MarkII) {
    olympussim::Profile profile;
    profile.liveViewSizes.append("1920x1080");
    const TWLOlympusDeviceInfo info(olympussim::cameraInfo(profile), olympussim::commandList(profile), std::nullopt,
                                    "192.168.0.10");
    EXPECT_EQ(info.manufacturer(), "Olympus");
    EXPECT_EQ(info.model(), "E-M1 II");
    EXPECT_EQ(info.version(), "4.10");
    // With no identifier passed in and no serial in the document, the serial is put together from
    // manufacturer, model, "v" and version.
    EXPECT_EQ(info.serialNumber(), "OlympusE-M1 IIv4.10");
    EXPECT_EQ(info.host(), "192.168.0.10");
    EXPECT_EQ(info.supportedCameraFunctions(), (QStringList{"web", "remote", "gps"}));
    EXPECT_EQ(info.supportedModes(), (QStringList{"rec", "play", "shutter"}));
    EXPECT_EQ(info.largestSupportedLiveViewSize(), "1920x1080");
    // The suggestion is not simply the largest size, which is 1920x1080 here.
    EXPECT_EQ(info.suggestedLiveViewSize(), "1280x0720");
    // The limit is inclusive: 320 × 240 is exactly 76800 pixels and fits, while at 76799 no size
    // is left and the result is empty.
    EXPECT_EQ(info.largestSupportedLiveViewSizeUnderTotalPixelSize(76800), "0320x0240");
    EXPECT_EQ(info.largestSupportedLiveViewSizeUnderTotalPixelSize(76799), std::nullopt);
    EXPECT_EQ(info.suggestedImagePreviewSize(), "2048");
    EXPECT_TRUE(info.supportsDoubleSlot());
    EXPECT_EQ(info.inUseSlotCount(), 1);
    EXPECT_EQ(info.totalSlotCount(), 2);
    ASSERT_TRUE(info.endpointWithName("exec_pwoff.cgi"));
    // Endpoints are looked up with their .cgi ending, although the command list names them without
    // it.
    EXPECT_FALSE(info.endpointWithName("exec_pwoff"));
    EXPECT_EQ(info.description(), "E-M1 II v4.10 at 192.168.0.10");
}

// "Mark" is dropped in any of these spellings, with or without spaces around it, leaving one space
// before the numeral. Names without the word pass through unchanged.
TEST(OlympusDeviceInfo, ModelNamesLoseTheWordMark) {
    const struct {
        const char* model;
        const char* expected;
    } cases[] = {
        {"E-M1MarkII", "E-M1 II"},       {"E-M1 Mark II", "E-M1 II"}, {"E-M5 MARK III", "E-M5 III"},
        {"E-M10markIV", "E-M10 IV"},     {"OM-1", "OM-1"},            {"PEN-F", "PEN-F"},
    };
    for (const auto& c : cases) {
        const TWLOlympusDeviceInfo info(caminfo(QByteArray("<model>") + c.model + "</model>"), {}, "net", "h");
        EXPECT_EQ(info.model(), c.expected) << c.model;
    }
}

TEST(OlympusDeviceInfo, SlotsSerialsAndUnreadableDocuments) {
    // Slot text reads as in use/total, so "1/2" gives 1 and 2, while "2" without a slash and "0/x"
    // both fall back to 1 and 1. Double slot support can come from the AVAILABLE flag even when
    // the total is 1. For the serial, the document's own Serial1 wins over the identifier, and the
    // composed text is used when the identifier is missing or null.
    const struct {
        QByteArray cameraInfo;
        std::optional<QString> identifier;
        bool doubleSlot;
        int64_t inUse, total;
        QString serial;
    } cases[] = {
        {caminfo("<model>OM-1</model><extmediaslot>1/2</extmediaslot>"), "net", true, 1, 2, "net"},
        {caminfo("<model>OM-1</model><extmediaslot>2</extmediaslot><DoubleslotSupport>AVAILABLE</DoubleslotSupport>"),
         std::nullopt, true, 1, 1, "OlympusOM-1v"},
        {caminfo("<DoubleslotSupport>unavailable</DoubleslotSupport><extmediaslot>0/x</extmediaslot>"), QString(), false,
         1, 1, "Olympusv"},
        {caminfo("<SerialNumberList><Serial1>BHU1234</Serial1></SerialNumberList><extmediaslot>2/2</extmediaslot>"),
         "net", true, 2, 2, "BHU1234"},
        {"<caminfo><model>broken", "net", false, 1, 1, "net"},
    };
    for (const auto& c : cases) {
        const TWLOlympusDeviceInfo info(c.cameraInfo, "not xml", c.identifier, "h");
        EXPECT_EQ(info.supportsDoubleSlot(), c.doubleSlot) << c.cameraInfo.constData();
        EXPECT_EQ(info.inUseSlotCount(), c.inUse) << c.cameraInfo.constData();
        EXPECT_EQ(info.totalSlotCount(), c.total) << c.cameraInfo.constData();
        EXPECT_EQ(info.serialNumber(), c.serial) << c.cameraInfo.constData();
        // The command list is not XML, so everything derived from it stays empty and no default is
        // made up.
        EXPECT_FALSE(info.supportedModes());
        EXPECT_FALSE(info.suggestedLiveViewSize());
        EXPECT_FALSE(info.suggestedImagePreviewSize());
    }
}

// The get method offers only rec and the post method after it offers play and rec, so the expected
// modes show that the later method replaces the earlier one and is not merged with it.
TEST(OlympusDeviceInfo, TheLastMethodOfAnEndpointHoldsItsCommands) {
    const QByteArray list =
        "<oishare><cgi name=\"switch_cammode\">"
        "<http_method type=\"get\"><cmd1 name=\"mode\"><param1 name=\"rec\"/></cmd1></http_method>"
        "<http_method type=\"post\"><cmd1 name=\"mode\"><param1 name=\"play\"/>"
        "<param1 name=\"rec\"><cmd2 name=\"lvqty\"><param2 name=\"0000x0480\"/><param2 name=\"640\"/>"
        "<param2 name=\"0640x0480\"/><param2 name=\"0480x0640\"/></cmd2></param1></cmd1>"
        "<cmd1 name=\"other\"/></http_method></cgi>"
        "<cgi name=\"get_resizeimg\"><http_method type=\"get\"><cmd1 name=\"DIR\"/></http_method></cgi>"
        "<cgi name=\"exec_erase\"/></oishare>";
    const TWLOlympusDeviceInfo info({}, list, "net", "h");
    EXPECT_EQ(info.supportedModes(), (QStringList{"play", "rec"}));
    // 0000x0480 has no area and 640 has no height, so neither is chosen. The other two both have
    // 307200 pixels.
    EXPECT_EQ(info.suggestedLiveViewSize(), "0640x0480");  // ties keep the first
    // The endpoint exists, but its only command is DIR, so there are no preview sizes to report.
    EXPECT_FALSE(info.supportedImagePreviewSizes());
    const auto* erase = info.endpointWithName("exec_erase.cgi");
    ASSERT_TRUE(erase);
    // An endpoint without any method is still listed, only with no commands, and looking up a
    // command in it gives null.
    EXPECT_TRUE(erase->commands().empty());
    EXPECT_FALSE(erase->commandWithName("mode"));
    EXPECT_EQ(erase->succinctDescription(), "exec_erase.cgi");
    EXPECT_EQ(info.endpointWithName("switch_cammode.cgi")->succinctDescription(),
              "switch_cammode.cgi mode=play, rec [lvqty=0000x0480, 640, 0640x0480, 0480x0640], other=[No valid value info]");
}
