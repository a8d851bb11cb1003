// Wi-Fi QR code texts of the camera makers.

#include "TarnwellCore/Discovery/ProjectVendorValues.h"
#include "TarnwellCore/Discovery/TWLCameraQRDecoding.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// Plain text in the Olympus field form, through the project's table.
QString olympusField(const QString& plain) {
    const QString code = QString::fromLatin1(ProjectVendorValues::olympusQRCodeAlphabet);
    const QString alphabet = QString::fromLatin1(ProjectVendorValues::olympusQRPlainAlphabet);
    QString out;
    // Substitution by position: the character's index in the plain alphabet picks the code
    // character at the same index. A character missing from the plain alphabet gives index -1,
    // outside the table, so test texts must keep to its characters.
    for (QChar c : plain) out += code[alphabet.indexOf(c)];
    return out;
}

std::optional<TWLCameraWiFiDetails> wifi(TWLCameraFamily family, const QString& ssid, const QString& password) {
    TWLCameraWiFiDetails d;
    d.cameraType = family;
    d.ssid = ssid;
    d.password = password;
    return d;
}

}  // namespace

TEST(CameraQRCodes, FormatsPerCase) {
    const QString ssid = olympusField("E-M10-P-BHJ"), password = olympusField("pass1234");
    struct Case {
        const char* name;
        QString text;
        // nullopt stands for a text that the decoder must refuse.
        std::optional<TWLCameraWiFiDetails> expected;
    };
    // Field counts differ by tag: OIS1 wants exactly two fields after it, while OIS2 skips one
    // field and OIS3 two before the network name, and OIS2 tolerates an extra field at the end. An
    // empty password is refused under OIS1 but accepted under OIS2. For Sony the network name is
    // put together from S and C, so a1B2 and ILCE-7M3 give DIRECT-a1B2:ILCE-7M3.
    const Case cases[] = {
        {"OIS1", "OIS1," + ssid + "," + password, wifi(TWLCameraFamily::Olympus, "E-M10-P-BHJ", "pass1234")},
        {"OIS1 with four fields", "OIS1," + ssid + "," + password + ",x", std::nullopt},
        {"OIS1 with an empty password", "OIS1," + ssid + ",!!", std::nullopt},
        {"OIS2 with five fields", "OIS2,1," + ssid + "," + password + ",9",
         wifi(TWLCameraFamily::Olympus, "E-M10-P-BHJ", "pass1234")},
        {"OIS2 with an empty password", "OIS2,1," + ssid + ",!!", wifi(TWLCameraFamily::Olympus, "E-M10-P-BHJ", "")},
        {"OIS2 with one field after the skipped", "OIS2,1," + ssid, std::nullopt},
        {"OIS3", "OIS3,1,2," + ssid + "," + password, wifi(TWLCameraFamily::Olympus, "E-M10-P-BHJ", "pass1234")},
        {"OIS3 too short", "OIS3,1,2", std::nullopt},
        {"Sony", "W01:S:a1B2;P:secretpw;C:ILCE-7M3;", wifi(TWLCameraFamily::Sony, "DIRECT-a1B2:ILCE-7M3", "secretpw")},
        {"Sony without C", "W01:S:a1B2;P:secretpw;", std::nullopt},
        {"Panasonic", "MDL:DC-GH5\nSSID:GH5-123\nPW:abcd1234\n", wifi(TWLCameraFamily::Panasonic, "GH5-123", "abcd1234")},
        {"Panasonic CR LF", "MDL:DC-GH5\r\nSSID:GH5-123\r\nPW:abcd1234\r\n",
         wifi(TWLCameraFamily::Panasonic, "GH5-123", "abcd1234")},
        {"Panasonic password with a colon", "MDL:DC-GH5\nSSID:GH5-123\nPW:ab:cd\n", std::nullopt},
        {"web address", "https://example.org/wifi", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TWLCameraQRDecoding::sharedInstance().decodeQRCode(c.text), c.expected);
    }
}

TEST(CameraQRCodes, OlympusFieldsAndNames) {
    const auto& decoder = TWLCameraQRDecoding::sharedInstance();
    // Characters outside the code table are dropped, not turned into an error: the é and the star
    // vanish and the fields around them join to abc9.
    EXPECT_EQ(decoder.decodeOlympusQRComponent(olympusField("abc") + QString::fromUtf8("é*") + olympusField("9")), "abc9");
    EXPECT_EQ(decoder.decodeOlympusQRComponent(""), "");
    EXPECT_EQ(TWLCameraWiFiDetails::nameOfFamily(9), "Unknown");
    EXPECT_EQ(TWLCameraWiFiDetails::nameOfFamily(4), "Panasonic");
    // The text has no closing semicolon, and its last field still counts.
    const auto sony = decoder.decodeSonyQrData("W01:S:x;P:topsecret;C:m");
    ASSERT_TRUE(sony);
    // The exact match also proves that the password, topsecret, stays out of the description.
    EXPECT_EQ(sony->description(), "TWLCameraWiFiDetails: Sony network: DIRECT-x:m");
}
