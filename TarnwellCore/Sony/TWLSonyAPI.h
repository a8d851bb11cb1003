/*
 * Holds compile-time constants that the camera code turns into QString with QString::fromLatin1
 * when it builds requests, picks a service or looks up a method name. Being inline constexpr, they
 * can be included in many source files without duplicate definitions. The texts are protocol
 * values compared or sent as they stand, so their spelling and case matter more than the constant
 * names, which sometimes differ from them.
 */
#pragma once
// Names and limits of the Sony camera JSON-RPC API: request keys, services,
// time-outs, method names, the camera's property names and white balances.

namespace TarnwellCore {

// TWLSonyCamera::executeRequests also reads this key back out of a finished request, to learn
// which method it has to wait for.
inline constexpr const char* TWLSonyAPIRequestMethodKey = "method";
inline constexpr const char* TWLSonyAPIRequestParametersKey = "params";
inline constexpr const char* TWLSonyAPIRequestIdentifierKey = "id";
inline constexpr const char* TWLSonyAPIRequestVersionKey = "version";

inline constexpr const char* TWLSonyAPIServiceGuide = "guide";
inline constexpr const char* TWLSonyAPIServiceCamera = "camera";
inline constexpr const char* TWLSonyAPIServiceSystem = "system";
inline constexpr const char* TWLSonyAPIServiceAVContent = "avContent";
inline constexpr const char* TWLSonyAPIServiceAccessControl = "accessControl";

inline constexpr double TWLSonyHTTPRequestDefaultTimeout = 10.0;
inline constexpr double TWLSonyHTTPRequestExtendedTimeout = 40.0;

inline constexpr const char* TWLSonyAPIStartBulbShooting = "startBulbShooting";
inline constexpr const char* TWLSonyAPIStopBulbShooting = "stopBulbShooting";
inline constexpr const char* TWLSonyAPIStartContShooting = "startContShooting";
inline constexpr const char* TWLSonyAPIStopContShooting = "stopContShooting";
// storageStep looks for this exact text in the method list reported by the camera; another
// spelling would make it skip storage without an error.
inline constexpr const char* TWLSonyAPIGetStorageInformation = "getStorageInformation";
// setMode reports NotAvailable when the camera's method list lacks this exact text.
inline constexpr const char* TWLSonyAPISetCameraFunction = "setCameraFunction";
inline constexpr const char* TWLSonyAPISetTouchAFPosition = "setTouchAFPosition";
inline constexpr const char* TWLSonyAPICancelHalfPressShutter = "cancelHalfPressShutter";
inline constexpr const char* TWLSonyAPIGetCameraFunction = "getCameraFunction";
inline constexpr const char* TWLSonyAPIGetAvailableCameraFunction = "getAvailableCameraFunction";
inline constexpr const char* TWLSonyAPIGetSupportedCameraFunction = "getSupportedCameraFunction";
// The value has a lower-case "v" in "Liveview", unlike the constant's name.
inline constexpr const char* TWLSonyAPIStartLiveViewWithSize = "startLiveviewWithSize";

inline constexpr const char* TWLSonyPropertyFNumber = "FNumber";
inline constexpr const char* TWLSonyPropertyShutterSpeed = "ShutterSpeed";
// The text differs from the constant's name: ISO travels as "IsoSpeedRate".
inline constexpr const char* TWLSonyPropertyISO = "IsoSpeedRate";
inline constexpr const char* TWLSonyPropertyExposureCompensation = "ExposureCompensation";
inline constexpr const char* TWLSonyPropertyExposureMode = "ExposureMode";
inline constexpr const char* TWLSonyPropertyFocusMode = "FocusMode";
inline constexpr const char* TWLSonyPropertySelfTimer = "SelfTimer";
inline constexpr const char* TWLSonyPropertyContinuousShootingSpeed = "ContShootingSpeed";
// This form begins with a capital, while the answer that driveModeStep reads carries the value
// under "contShootingMode", so the two can't be swapped.
inline constexpr const char* TWLSonyPropertyContinuousShootingMode = "ContShootingMode";
inline constexpr const char* TWLSonyPropertyWhiteBalance = "WhiteBalance";

inline constexpr const char* TWLSonyWhiteBalanceAutomatic = "Auto WB";
inline constexpr const char* TWLSonyWhiteBalanceDaylight = "Daylight";
inline constexpr const char* TWLSonyWhiteBalanceShade = "Shade";
inline constexpr const char* TWLSonyWhiteBalanceCloud = "Cloudy";
inline constexpr const char* TWLSonyWhiteBalanceIncandescent = "Incandescent";
// The number in brackets is part of the value. The four fluorescent texts run from -1 to +2, and a
// text without its bracket is a different value.
inline constexpr const char* TWLSonyWhiteBalanceFluorescentWarm = "Fluorescent: Warm White (-1)";
inline constexpr const char* TWLSonyWhiteBalanceFluorescentCool = "Fluorescent: Cool White (0)";
// "White" here is "Day White (+1)", one step below "Daylight (+2)".
inline constexpr const char* TWLSonyWhiteBalanceFluorescentWhite = "Fluorescent: Day White (+1)";
inline constexpr const char* TWLSonyWhiteBalanceFluorescentDaylight = "Fluorescent: Daylight (+2)";
inline constexpr const char* TWLSonyWhiteBalanceFlash = "Flash";
inline constexpr const char* TWLSonyWhiteBalanceUnderwaterAutomatic = "Underwater Auto";
inline constexpr const char* TWLSonyWhiteBalanceColorTemperature = "Color Temperature";
// This text is also the start of "Custom 1" to "Custom 3", so only a comparison of the whole text
// tells them apart.
inline constexpr const char* TWLSonyWhiteBalanceCustom = "Custom";
inline constexpr const char* TWLSonyWhiteBalanceCustom1 = "Custom 1";
inline constexpr const char* TWLSonyWhiteBalanceCustom2 = "Custom 2";
inline constexpr const char* TWLSonyWhiteBalanceCustom3 = "Custom 3";

}  // namespace TarnwellCore
