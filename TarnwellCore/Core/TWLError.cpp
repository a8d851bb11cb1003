/*
 * Builds the library's error objects and translates camera answers into them. A camera's response
 * code is first sorted by its domain, then mapped twice, once to a library code the program can
 * act on and once to a text describing the answer. Both go into the error's user information
 * together with the camera's own number, so nothing is lost when many answers share one library
 * code. The texts come from constant tables, and a code they do not cover gets a general text
 * instead of failing.
 */
#include "TarnwellCore/Core/TWLError.h"

#include <array>
#include <utility>

namespace TarnwellCore {

namespace {

// First and last values of TWLErrorCode; range checks and table indexes depend on them, so they
// must move with the enum.
constexpr int kFirstCode = 1000;
constexpr int kLastCode = 1028;

// Indexed by code minus kFirstCode, so the order must follow TWLErrorCode: Timeout is 1014 and
// reads entry 14.
const char* const kCodeDescriptions[] = {
    "Generic",
    "No Error",
    "Not Connected",
    "Device Busy",
    "Cancelled By User",
    "Invalid Property Value",
    "Write Protected",
    "No Thumbnail",
    "Not Available",
    "Incorrect Command Category",
    "AutoFocus Failed",
    "Generic Protocol Failure",
    "Invalid Input",
    "Camera Needs Software Update",
    "Timeout",
    "Focus did not move",
    "Unsupported file format for this operation",
    "No metadata available in image",
    "The connection failed because the camera is paired with another device or app",
    "Video recording in progress",
    "This operation requires a physical user interaction with the camera",
    "This operation is not allowed via the current transport/connection method",
    "This operation requires live view to be running",
    "An error occurred accessing the camera's storage",
    "The camera's storage is full",
    "The camera is in an incompatible communication mode",
    "The object is too large for the current context.",
    "Encrypted connections to this camera are not supported.",
    "Authentication failed - check that the username/password or passcode is correct.",
};
// Catches a missing or extra text, but not two texts in the wrong order.
static_assert(std::size(kCodeDescriptions) == kLastCode - kFirstCode + 1);

// Standard PTP response codes 0x2001 to 0x2023.
const char* const kPTPDescriptions[] = {
    "OK (No Error)",
    "General Error",
    "Session Not Open",
    "Invalid TransactionID",
    "Operation Not Supported",
    "Parameter Not Supported",
    "Incomplete Transfer",
    "Invalid StorageID",
    "Invalid Object Handle",
    "DeviceProp Not Supported",
    "Invalid ObjectFormatCode",
    "Store Full",
    "Object Write Protected",
    "Store Read Only",
    "Access Denied",
    "No Thumbnail Present",
    "Self-test Failed",
    "Partial Deletion",
    "Store Not Available",
    "Specification By Format Unsupported",
    "No Valid ObjectInfo",
    "Invalid Code Format",
    "Unknown Vendor Code",
    "Capture Already Terminated",
    "Device Busy",
    "Invalid Parent Object",
    "Invalid Device Property Format",
    "Invalid Device Property Value",
    "Invalid Parameter",
    "Session Already Open",
    "Transaction Cancelled",
    "Specification of Destination Unsupported",
    "Invalid Enum Handle",
    "No Stream Enabled",
    "Invalid Data Set",
};
static_assert(std::size(kPTPDescriptions) == 0x2023 - 0x2001 + 1);

// A vendor code with its text; these codes have gaps, so they are searched instead of indexed.
struct CodeText {
    uint32_t code;
    const char* text;
};

// Vendor codes overlap between makers: 0xA001 is "Unknown Command" here and "Hardware Error" in
// the Nikon table, so a lookup needs the camera domain.
constexpr CodeText kCanonDescriptions[] = {
    {0xA001, "Unknown Command"}, {0xA005, "Operation Refused"}, {0xA006, "Lens Cover"},
    {0xA101, "Battery Low"},     {0xA102, "Not Ready"},
};

constexpr CodeText kNikonDescriptions[] = {
    {0xA001, "Hardware Error"},
    {0xA002, "Out of Focus"},
    {0xA003, "Change CameraMode Failed"},
    {0xA004, "Invalid Status"},
    {0xA006, "Wb Preset Error"},
    {0xA007, "Dust Reference Error"},
    {0xA008, "Shutter Speed Bulb"},
    {0xA009, "MirrorUp Sequence"},
    {0xA00A, "CameraMode Not Adjust Fnumber"},
    {0xA00B, "Not LiveView"},
    {0xA00C, "MfDrive Step End"},
    {0xA00E, "MfDrive Step Insufficiency"},
    {0xA021, "Store Error"},
    {0xA022, "Store Unformatted"},
    {0xA200, "Bulb Release Busy"},
    {0xA204, "Shutter Speed Time"},
    {0xA205, "No Transfer List"},
    {0xA206, "No JPEG Present"},
    {0xA801, "Invalid ObjectPropCode"},
    {0xA802, "Invalid ObjectProp Format"},
};

// Text and library code sit in one row, so the two Sony conversions cannot disagree about which
// numbers are known.
struct SonyEntry {
    uint32_t code;
    const char* text;
    TWLErrorCode errorCode;
};

constexpr SonyEntry kSonyEntries[] = {
    {0, "OK (No Error)", TWLErrorCode::NoError},
    {1, "Generic Error", TWLErrorCode::Generic},
    {2, "Timeout", TWLErrorCode::GenericProtocolFailure},
    {3, "Illegal Argument", TWLErrorCode::InvalidInput},
    {4, "Illegal Data Format", TWLErrorCode::InvalidInput},
    {5, "Illegal Request", TWLErrorCode::InvalidInput},
    {6, "Illegal Response", TWLErrorCode::InvalidInput},
    {7, "Illegal State", TWLErrorCode::InvalidInput},
    {8, "Illegal Type", TWLErrorCode::InvalidInput},
    {9, "Index Out Of Bounds", TWLErrorCode::InvalidInput},
    {10, "No Such Element", TWLErrorCode::InvalidInput},
    {11, "No Such Field", TWLErrorCode::InvalidInput},
    {12, "No Such Method", TWLErrorCode::InvalidInput},
    {13, "Null Pointer", TWLErrorCode::GenericProtocolFailure},
    {14, "Unsupported Version", TWLErrorCode::GenericProtocolFailure},
    {15, "Unsupported Operation", TWLErrorCode::NotAvailable},
    {401, "Unauthorized", TWLErrorCode::GenericProtocolFailure},
    {403, "Forbidden", TWLErrorCode::GenericProtocolFailure},
    {404, "Not Found", TWLErrorCode::GenericProtocolFailure},
    {406, "Not Acceptable", TWLErrorCode::InvalidInput},
    {413, "Request Too Large", TWLErrorCode::InvalidInput},
    {414, "URI Too Long", TWLErrorCode::InvalidInput},
    {501, "Not Implemented", TWLErrorCode::GenericProtocolFailure},
    {503, "Service Unavailable", TWLErrorCode::GenericProtocolFailure},
    {40400, "Shooting Failed", TWLErrorCode::GenericProtocolFailure},
    {40401, "Camera Not Ready", TWLErrorCode::GenericProtocolFailure},
    {40402, "Already Running Polling API", TWLErrorCode::GenericProtocolFailure},
    {40403, "Still Capturing Not Finished", TWLErrorCode::DeviceBusy},
    {41003, "Content Not Deleted", TWLErrorCode::GenericProtocolFailure},
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unlisted
// number; callers must check for null.
const SonyEntry* sonyEntry(uint32_t code) {
    for (const auto& e : kSonyEntries)
        if (e.code == code) return &e;
    return nullptr;
}

// The array is taken by reference so that its length N is deduced and tables of different sizes
// share this search.
template <size_t N>
QString lookUp(const CodeText (&table)[N], uint32_t code) {
    for (const auto& e : table)
        if (e.code == code) return QString::fromLatin1(e.text);
    return QStringLiteral("Unknown");
}

}  // namespace

std::optional<TWLErrorCode> fromRawValue(platform::RawTag<TWLErrorCode>, int raw) {
    // The codes have no gaps between the two limits, so a range check is enough before the cast;
    // TWLErrorCodeRestartConnectionSteps, 8000, gives nullopt.
    if (raw < kFirstCode || raw > kLastCode) return std::nullopt;
    return static_cast<TWLErrorCode>(raw);
}

std::optional<TWLErrorCameraDomain> fromRawValue(platform::RawTag<TWLErrorCameraDomain>, unsigned raw) {
    // The raw value is unsigned and the domains start at 0, so only the upper end needs a check.
    // Fuji must remain the highest domain, or this limit must change.
    if (raw > rawValue(TWLErrorCameraDomain::Fuji)) return std::nullopt;
    return static_cast<TWLErrorCameraDomain>(raw);
}

QString TWLError::domain() { return QStringLiteral("com.tarnwell.TarnwellCore.ErrorDomain"); }

QString TWLError::exceptionDomain() { return QStringLiteral("com.tarnwell.TarnwellCore.ExceptionErrorDomain"); }

platform::Error TWLError::errorWithTWLErrorCode(TWLErrorCode code) {
    return errorWithTWLErrorCode(code, stringForErrorCode(code));
}

// The description is stored as given, and the numeric code remains the enum's value whatever the
// text says.
platform::Error TWLError::errorWithTWLErrorCode(TWLErrorCode code, const QString& description) {
    return platform::Error(domain(), rawValue(code), QVariantMap{{TWLErrorCodeDescriptionKey, description}});
}

platform::Error TWLError::errorWithTWLErrorCode(TWLErrorCode code, const QVariantMap& userInfo) {
    QVariantMap info = userInfo;
    // Inserted after copying the caller's entries, so the table's text replaces any description
    // already under this key.
    info.insert(TWLErrorCodeDescriptionKey, stringForErrorCode(code));
    return platform::Error(domain(), rawValue(code), info);
}

platform::Error TWLError::errorWithTWLErrorCode(TWLErrorCode code, const std::optional<platform::Error>& underlying) {
    platform::Error error = errorWithTWLErrorCode(code);
    // The underlying error is wrapped whole in a QVariant, which underlyingError unpacks again;
    // with no underlying error the result equals the plain one.
    if (underlying) error.userInfo.insert(platform::Error::UnderlyingErrorKey, QVariant::fromValue(*underlying));
    return error;
}

std::optional<platform::Error> TWLError::underlyingError(const platform::Error& error) {
    const QVariant v = error.userInfo.value(platform::Error::UnderlyingErrorKey);
    // A missing entry yields an invalid QVariant, which fails this test just as a value of an
    // unrelated type does.
    if (!v.canConvert<platform::Error>()) return std::nullopt;
    return v.value<platform::Error>();
}

// Example: 0x2019 from a PTP camera becomes DeviceBusy (1003), with "Device Busy" as the response
// description and 0x2019 kept under TWLPTPResponseCodeKey.
platform::Error TWLError::errorWithCameraResponseCode(uint32_t code, TWLErrorCameraDomain cameraDomain) {
    TWLErrorCode errorCode;
    QString responseDescription;
    if (domainIsPTP(cameraDomain)) {
        // PTP response codes are 16 bits wide, so the upper half is dropped for the mapping:
        // 0x12019 is treated as 0x2019. The user information below still receives the full number.
        const auto ptpCode = static_cast<uint16_t>(code & 0xFFFF);
        errorCode = errorCodeForPTPResponseCode(ptpCode);
        responseDescription = stringForPTPResponseCode(ptpCode, cameraDomain);
    } else if (cameraDomain == TWLErrorCameraDomain::HTTP) {
        errorCode = errorCodeForHTTPResponseCode(code);
        responseDescription = stringForHTTPResponseCode(code);
    } else if (cameraDomain == TWLErrorCameraDomain::Sony) {
        errorCode = errorCodeForSonyResponseCode(code);
        responseDescription = stringForSonyResponseCode(code);
    } else {
        // Olympus and Panasonic both arrive here; the Panasonic conversions return the same code
        // and text.
        errorCode = errorCodeForOlympusResponseCode(code);
        responseDescription = stringForOlympusResponseCode(code);
    }
    return platform::Error(domain(), rawValue(errorCode),
                           QVariantMap{
                               {TWLPTPResponseCodeKey, QVariant::fromValue<uint>(code)},
                               {TWLPTPResponseDescriptionKey, responseDescription},
                               {TWLErrorCodeDescriptionKey, stringForErrorCode(errorCode)},
                           });
}

// Canon, Nikon and Fuji count as PTP because their codes extend the standard ones. A new domain
// that speaks PTP must be added here, or its codes take the last branch of
// errorWithCameraResponseCode.
bool TWLError::domainIsPTP(TWLErrorCameraDomain d) {
    return d == TWLErrorCameraDomain::PTP || d == TWLErrorCameraDomain::Canon || d == TWLErrorCameraDomain::Nikon ||
           d == TWLErrorCameraDomain::Fuji;
}

// The family numbers differ from the domain values, so a cast would not do: family 0 is Canon,
// whose domain value is 2. An unknown family falls back to plain PTP, which still explains the
// standard codes.
TWLErrorCameraDomain TWLError::domainForCameraFamily(int family) {
    switch (family) {
    case 0: return TWLErrorCameraDomain::Canon;
    case 1: return TWLErrorCameraDomain::Olympus;
    case 2: return TWLErrorCameraDomain::Nikon;
    case 3: return TWLErrorCameraDomain::Sony;
    case 4: return TWLErrorCameraDomain::Panasonic;
    case 5: return TWLErrorCameraDomain::Fuji;
    default: return TWLErrorCameraDomain::PTP;
    }
}

// Codes without a closer match become GenericProtocolFailure; the camera's own number and text
// then carry the detail. Both 0x201C and 0x201D, a bad property value and a bad parameter, give
// InvalidPropertyValue.
TWLErrorCode TWLError::errorCodeForPTPResponseCode(uint16_t code) {
    switch (code) {
    case 0x2001: return TWLErrorCode::NoError;
    case 0x200D: return TWLErrorCode::WriteProtected;
    case 0x2010: return TWLErrorCode::NoThumbnail;
    case 0x2019: return TWLErrorCode::DeviceBusy;
    case 0x201C:
    case 0x201D: return TWLErrorCode::InvalidPropertyValue;
    case 0x201F: return TWLErrorCode::CancelledByUser;
    case 0xA002: return TWLErrorCode::AutoFocusFailed;
    case 0xA00B: return TWLErrorCode::RequiresLiveView;
    case 0xA00C:
    case 0xA00E: return TWLErrorCode::FocusDidNotMove;
    default: return TWLErrorCode::GenericProtocolFailure;
    }
}

QString TWLError::stringForPTPResponseCode(uint16_t code, TWLErrorCameraDomain cameraDomain) {
    // The standard range is tested first and needs no domain. It has no gaps, so the offset is the
    // index: 0x2019 minus 0x2001 is 24, "Device Busy".
    if (code >= 0x2001 && code <= 0x2023) return QString::fromLatin1(kPTPDescriptions[code - 0x2001]);
    switch (cameraDomain) {
    case TWLErrorCameraDomain::Canon: return lookUp(kCanonDescriptions, code);
    case TWLErrorCameraDomain::Nikon: return lookUp(kNikonDescriptions, code);
    default: return QStringLiteral("Unknown");
    }
}

// The status is not examined, so callers that need to tell one HTTP answer from another must use
// the kept code or its text.
TWLErrorCode TWLError::errorCodeForHTTPResponseCode(uint32_t) { return TWLErrorCode::GenericProtocolFailure; }

QString TWLError::stringForHTTPResponseCode(uint32_t code) {
    switch (code) {
    case 200: return QStringLiteral("OK");
    case 400: return QStringLiteral("Bad request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not found");
    default: break;
    }
    // Reached only by statuses without a text of their own: 404 has already returned "Not found",
    // while 418 ends here and 503 on the next line.
    if (code >= 400 && code <= 499) return QStringLiteral("Generic client failure");
    if (code >= 500 && code <= 599) return QStringLiteral("Generic server failure");
    return QStringLiteral("Generic HTTP failure");
}

TWLErrorCode TWLError::errorCodeForSonyResponseCode(uint32_t code) {
    const SonyEntry* e = sonyEntry(code);
    // Unlisted numbers still give a usable code; a listed one such as 40403 gives DeviceBusy.
    return e ? e->errorCode : TWLErrorCode::GenericProtocolFailure;
}

QString TWLError::stringForSonyResponseCode(uint32_t code) {
    const SonyEntry* e = sonyEntry(code);
    return e ? QString::fromLatin1(e->text) : QStringLiteral("Unknown");
}

TWLErrorCode TWLError::errorCodeForOlympusResponseCode(uint32_t) { return TWLErrorCode::GenericProtocolFailure; }

QString TWLError::stringForOlympusResponseCode(uint32_t) { return QStringLiteral("Error"); }

TWLErrorCode TWLError::errorCodeForPanasonicResponseCode(uint32_t) { return TWLErrorCode::GenericProtocolFailure; }

QString TWLError::stringForPanasonicResponseCode(uint32_t) { return QStringLiteral("Error"); }

// Goes through the integer overload, so an enum value cast from an out-of-range number is also
// caught there.
QString TWLError::stringForErrorCode(TWLErrorCode code) { return stringForErrorCode(rawValue(code)); }

QString TWLError::stringForErrorCode(int code) {
    // Guards the array access below, since any integer may be passed in.
    if (code < kFirstCode || code > kLastCode) return QStringLiteral("Unknown");
    return QString::fromLatin1(kCodeDescriptions[code - kFirstCode]);
}

}  // namespace TarnwellCore
