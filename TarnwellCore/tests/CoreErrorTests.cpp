/*
 * Pins down how TWLError turns numbers into errors. A library code yields a fixed text, while a
 * camera's response code is read together with its domain and yields both a library code and a
 * text of its own. The tables list inputs beside expected results, and the loops build an error
 * from each row and look into its user info. The last tests cover the choice of domain for a
 * camera family and the ways to add a description, user info or a cause.
 */
#include "TarnwellCore/Core/TWLError.h"
#include "CoreTestPrinters.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;

namespace {

// The rows run past both ends of the described codes, 1000 to 1028, to show that other numbers get
// "Unknown" instead of failing.
TEST(TWLErrorTest, CodeDescriptions) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {999, "Unknown"},
        {1000, "Generic"},
        {1001, "No Error"},
        {1002, "Not Connected"},
        {1003, "Device Busy"},
        {1004, "Cancelled By User"},
        {1005, "Invalid Property Value"},
        {1006, "Write Protected"},
        {1007, "No Thumbnail"},
        {1008, "Not Available"},
        {1009, "Incorrect Command Category"},
        {1010, "AutoFocus Failed"},
        {1011, "Generic Protocol Failure"},
        {1012, "Invalid Input"},
        {1013, "Camera Needs Software Update"},
        {1014, "Timeout"},
        {1015, "Focus did not move"},
        {1016, "Unsupported file format for this operation"},
        {1017, "No metadata available in image"},
        {1018, "The connection failed because the camera is paired with another device or app"},
        {1019, "Video recording in progress"},
        {1020, "This operation requires a physical user interaction with the camera"},
        {1021, "This operation is not allowed via the current transport/connection method"},
        {1022, "This operation requires live view to be running"},
        {1023, "An error occurred accessing the camera's storage"},
        {1024, "The camera's storage is full"},
        {1025, "The camera is in an incompatible communication mode"},
        {1026, "The object is too large for the current context."},
        {1027, "Encrypted connections to this camera are not supported."},
        {1028, "Authentication failed - check that the username/password or passcode is correct."},
        {1029, "Unknown"},
        {8000, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TWLError::stringForErrorCode(c.code), QString::fromLatin1(c.text)) << c.code;
        // An error can be built only from an enumerator, so a number that does not convert is
        // checked for its text alone.
        if (auto code = platform::fromRawValue<TWLErrorCode>(c.code)) {
            const platform::Error e = TWLError::errorWithTWLErrorCode(*code);
            EXPECT_EQ(e.domain, TWLError::domain());
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.userInfo.value("ErrorCodeDescription").toString(), QString::fromLatin1(c.text));
        }
    }
}

// The same number means different things in different domains: 0xA001 is "Unknown Command" for
// Canon, "Hardware Error" for Nikon and "Unknown" for Fuji and plain PTP. A new row therefore
// needs the domain as well as the code.
TEST(TWLErrorTest, CameraResponseCodes) {
    using D = TWLErrorCameraDomain;
    const struct {
        // Wide enough for 0x12019, which is looked up by its low 16 bits, 0x2019, and so becomes
        // Device Busy.
        uint32_t code;
        D domain;
        // Chosen separately from the response text: Canon's 0xA002 maps to 1010 although its text
        // is "Unknown". HTTP rows give 1011 whatever the status, even for 200.
        int expectedCode;
        // Unlisted HTTP codes fall back by range: 402 and 499 read as client failures, 503 as a
        // server failure, and 302 and 600 as plain HTTP failures. Olympus and Panasonic codes read
        // "Error".
        const char* responseText;
    } cases[] = {
        {0x2001, D::PTP, 1001, "OK (No Error)"},
        {0x2002, D::PTP, 1011, "General Error"},
        {0x200D, D::Nikon, 1006, "Object Write Protected"},
        {0x2010, D::PTP, 1007, "No Thumbnail Present"},
        {0x2019, D::Canon, 1003, "Device Busy"},
        {0x201B, D::Fuji, 1011, "Invalid Device Property Format"},
        {0x201C, D::Fuji, 1005, "Invalid Device Property Value"},
        {0x201D, D::PTP, 1005, "Invalid Parameter"},
        {0x201F, D::PTP, 1004, "Transaction Cancelled"},
        {0x2023, D::PTP, 1011, "Invalid Data Set"},
        {0x2024, D::PTP, 1011, "Unknown"},
        // The high bits of a PTP code are ignored, but kept in the user info.
        {0x12019, D::PTP, 1003, "Device Busy"},
        {0xA001, D::Canon, 1011, "Unknown Command"},
        {0xA005, D::Canon, 1011, "Operation Refused"},
        {0xA006, D::Canon, 1011, "Lens Cover"},
        {0xA101, D::Canon, 1011, "Battery Low"},
        {0xA102, D::Canon, 1011, "Not Ready"},
        {0xA002, D::Canon, 1010, "Unknown"},
        {0xA001, D::Nikon, 1011, "Hardware Error"},
        {0xA002, D::Nikon, 1010, "Out of Focus"},
        {0xA00B, D::Nikon, 1022, "Not LiveView"},
        {0xA00C, D::Nikon, 1015, "MfDrive Step End"},
        {0xA00E, D::Nikon, 1015, "MfDrive Step Insufficiency"},
        {0xA802, D::Nikon, 1011, "Invalid ObjectProp Format"},
        {0xA001, D::Fuji, 1011, "Unknown"},
        {0xA001, D::PTP, 1011, "Unknown"},
        {200, D::HTTP, 1011, "OK"},
        {302, D::HTTP, 1011, "Generic HTTP failure"},
        {400, D::HTTP, 1011, "Bad request"},
        {401, D::HTTP, 1011, "Unauthorized"},
        {402, D::HTTP, 1011, "Generic client failure"},
        {403, D::HTTP, 1011, "Forbidden"},
        {404, D::HTTP, 1011, "Not found"},
        {499, D::HTTP, 1011, "Generic client failure"},
        {503, D::HTTP, 1011, "Generic server failure"},
        {600, D::HTTP, 1011, "Generic HTTP failure"},
        {0, D::Sony, 1001, "OK (No Error)"},
        {1, D::Sony, 1000, "Generic Error"},
        {2, D::Sony, 1011, "Timeout"},
        {3, D::Sony, 1012, "Illegal Argument"},
        {12, D::Sony, 1012, "No Such Method"},
        {13, D::Sony, 1011, "Null Pointer"},
        {15, D::Sony, 1008, "Unsupported Operation"},
        {406, D::Sony, 1012, "Not Acceptable"},
        {414, D::Sony, 1012, "URI Too Long"},
        {503, D::Sony, 1011, "Service Unavailable"},
        {40403, D::Sony, 1003, "Still Capturing Not Finished"},
        {41003, D::Sony, 1011, "Content Not Deleted"},
        {16, D::Sony, 1011, "Unknown"},
        {0x2019, D::Olympus, 1011, "Error"},
        {404, D::Panasonic, 1011, "Error"},
    };
    for (const auto& c : cases) {
        const platform::Error e = TWLError::errorWithCameraResponseCode(c.code, c.domain);
        // Names the failing row, with the code in hexadecimal and the domain as its raw number,
        // because many rows share one code.
        const QString where = QStringLiteral("0x%1 in %2").arg(c.code, 0, 16).arg(rawValue(c.domain));
        EXPECT_EQ(e.domain, TWLError::domain()) << qPrintable(where);
        EXPECT_EQ(e.code, c.expectedCode) << qPrintable(where);
        EXPECT_EQ(e.userInfo.value("PTPResponseDescription").toString(), QString::fromLatin1(c.responseText))
            << qPrintable(where);
        // The code is kept whole in the user info, so 0x12019 comes back as 0x12019 and not as the
        // 0x2019 used for the lookup.
        EXPECT_EQ(e.userInfo.value("PTPResponseCode").toUInt(), c.code) << qPrintable(where);
        // Two texts travel together: Nikon's 0xA00C carries "MfDrive Step End" as the response and
        // "Focus did not move" for the library code 1015.
        EXPECT_EQ(e.userInfo.value("ErrorCodeDescription").toString(), TWLError::stringForErrorCode(c.expectedCode))
            << qPrintable(where);
    }
}

TEST(TWLErrorTest, DomainsAndFamilies) {
    const bool ptp[] = {true, false, true, true, false, false, false, true};
    // The dereference relies on each raw value from 0 to 7 having an enumerator; the check on 8
    // below marks the end of that range.
    for (unsigned raw = 0; raw < 8; ++raw)
        EXPECT_EQ(TWLError::domainIsPTP(*platform::fromRawValue<TWLErrorCameraDomain>(raw)), ptp[raw]) << raw;
    EXPECT_FALSE(platform::fromRawValue<TWLErrorCameraDomain>(8));

    // Indexed by family number, and not in the order of the domains: family 1 gives domain 5 and
    // family 2 gives domain 3. Numbers outside 0 to 5 fall back to PTP.
    const unsigned familyDomains[] = {2, 5, 3, 4, 6, 7};
    for (int family = 0; family < 6; ++family)
        EXPECT_EQ(rawValue(TWLError::domainForCameraFamily(family)), familyDomains[family]) << family;
    EXPECT_EQ(TWLError::domainForCameraFamily(6), TWLErrorCameraDomain::PTP);
    EXPECT_EQ(TWLError::domainForCameraFamily(-1), TWLErrorCameraDomain::PTP);
}

TEST(TWLErrorTest, Constructors) {
    // A string argument replaces the table's text, here "Timeout", while the code stays 1014.
    const platform::Error described = TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout, QStringLiteral("No answer"));
    EXPECT_EQ(described.code, 1014);
    EXPECT_EQ(described.userInfo.value("ErrorCodeDescription").toString(), "No answer");

    // An empty map still ends up with the description from the table.
    const platform::Error empty = TWLError::errorWithTWLErrorCode(TWLErrorCode::Generic, QVariantMap{});
    EXPECT_EQ(empty.userInfo.value("ErrorCodeDescription").toString(), "Generic");

    // The table's text wins over a description in the given user info; other keys stay.
    const platform::Error merged = TWLError::errorWithTWLErrorCode(
        TWLErrorCode::StorageFull, QVariantMap{{"ErrorCodeDescription", "old"}, {"extra", 7}});
    EXPECT_EQ(merged.userInfo.value("ErrorCodeDescription").toString(), "The camera's storage is full");
    EXPECT_EQ(merged.userInfo.value("extra").toInt(), 7);

    // Wrapping keeps both levels: the outer error says NotConnected (1002), and the camera's own
    // answer, Device Busy (1003) with response code 0x2019, stays reachable as the underlying
    // error.
    const platform::Error cause = TWLError::errorWithCameraResponseCode(0x2019, TWLErrorCameraDomain::PTP);
    const platform::Error wrapped = TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected, cause);
    EXPECT_EQ(wrapped.code, 1002);
    ASSERT_TRUE(TWLError::underlyingError(wrapped));
    EXPECT_EQ(TWLError::underlyingError(wrapped)->code, 1003);
    EXPECT_EQ(TWLError::underlyingError(wrapped)->userInfo.value("PTPResponseCode").toUInt(), 0x2019u);

    const platform::Error bare = TWLError::errorWithTWLErrorCode(TWLErrorCode::NotConnected, std::nullopt);
    EXPECT_FALSE(TWLError::underlyingError(bare));
    // Without a cause the key must be absent altogether, not present with an empty value.
    EXPECT_FALSE(bare.userInfo.contains(platform::Error::UnderlyingErrorKey));
}

}  // namespace
