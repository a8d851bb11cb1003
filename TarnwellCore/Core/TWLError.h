#pragma once
// The library's errors: one error domain, one table of codes, and the
// conversions of camera answers (PTP response codes, HTTP statuses, Sony
// JSON error numbers) into library errors that keep the camera's code.

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace TarnwellCore {

enum class TWLErrorCode : int {
    Generic = 1000,
    NoError = 1001,
    NotConnected = 1002,
    DeviceBusy = 1003,
    CancelledByUser = 1004,
    InvalidPropertyValue = 1005,
    WriteProtected = 1006,
    NoThumbnail = 1007,
    NotAvailable = 1008,
    IncorrectCommandCategory = 1009,
    AutoFocusFailed = 1010,
    GenericProtocolFailure = 1011,
    InvalidInput = 1012,
    CameraNeedsSoftwareUpdate = 1013,
    Timeout = 1014,
    FocusDidNotMove = 1015,
    UnsupportedFileFormat = 1016,
    NoMetadata = 1017,
    PairedWithAnotherDevice = 1018,
    VideoRecordingInProgress = 1019,
    RequiresPhysicalInteraction = 1020,
    NotAllowedOverTransport = 1021,
    RequiresLiveView = 1022,
    StorageError = 1023,
    StorageFull = 1024,
    IncompatibleCommunicationMode = 1025,
    ObjectTooLarge = 1026,
    EncryptedConnectionsNotSupported = 1027,
    AuthenticationFailed = 1028,
};

constexpr int rawValue(TWLErrorCode c) { return static_cast<int>(c); }
std::optional<TWLErrorCode> fromRawValue(platform::RawTag<TWLErrorCode>, int raw);

// The kind of a camera response code.
enum class TWLErrorCameraDomain : unsigned {
    PTP = 0,
    HTTP = 1,
    Canon = 2,
    Nikon = 3,
    Sony = 4,
    Olympus = 5,
    Panasonic = 6,
    Fuji = 7,
};

constexpr unsigned rawValue(TWLErrorCameraDomain d) { return static_cast<unsigned>(d); }
std::optional<TWLErrorCameraDomain> fromRawValue(platform::RawTag<TWLErrorCameraDomain>, unsigned raw);

// Asks a PTP device to run its connection steps again; never reported to the host.
inline constexpr int TWLErrorCodeRestartConnectionSteps = 8000;

// Keys of a library error's user information.
inline constexpr const char* TWLErrorCodeDescriptionKey = "ErrorCodeDescription";
inline constexpr const char* TWLPTPResponseCodeKey = "PTPResponseCode";
inline constexpr const char* TWLPTPResponseDescriptionKey = "PTPResponseDescription";

class TWLError {
public:
    // The library's error domain, and the domain of errors made from exceptions.
    static QString domain();
    static QString exceptionDomain();

    static platform::Error errorWithTWLErrorCode(TWLErrorCode code);
    // "ErrorCodeDescription" is `description` instead of the table's text.
    static platform::Error errorWithTWLErrorCode(TWLErrorCode code, const QString& description);
    static platform::Error errorWithTWLErrorCode(TWLErrorCode code, const QVariantMap& userInfo);
    static platform::Error errorWithTWLErrorCode(TWLErrorCode code, const std::optional<platform::Error>& underlyingError);

    static platform::Error errorWithCameraResponseCode(uint32_t code, TWLErrorCameraDomain domain);

    static bool domainIsPTP(TWLErrorCameraDomain domain);
    static TWLErrorCameraDomain domainForCameraFamily(int family);

    static TWLErrorCode errorCodeForPTPResponseCode(uint16_t code);
    static QString stringForPTPResponseCode(uint16_t code, TWLErrorCameraDomain domain);
    static TWLErrorCode errorCodeForHTTPResponseCode(uint32_t code);
    static QString stringForHTTPResponseCode(uint32_t code);
    static TWLErrorCode errorCodeForSonyResponseCode(uint32_t code);
    static QString stringForSonyResponseCode(uint32_t code);
    static TWLErrorCode errorCodeForOlympusResponseCode(uint32_t code);
    static QString stringForOlympusResponseCode(uint32_t code);
    static TWLErrorCode errorCodeForPanasonicResponseCode(uint32_t code);
    static QString stringForPanasonicResponseCode(uint32_t code);

    // The description text; "Unknown" outside the table.
    static QString stringForErrorCode(TWLErrorCode code);
    static QString stringForErrorCode(int code);

    // The underlying error of `error`, when it carries one.
    static std::optional<platform::Error> underlyingError(const platform::Error& error);
};

}  // namespace TarnwellCore
