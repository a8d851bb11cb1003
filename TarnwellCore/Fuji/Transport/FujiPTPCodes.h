/*
 * Gathers the protocol numbers the Fujifilm classes share, in two forms. Vendor codes are scoped
 * enums, which do not convert to integers by themselves, so the rawValue overloads turn them into
 * the width the enum declares. Standard codes and framing values are plain constants that can be
 * passed to a request directly.
 */
#pragma once
// The numbers a Fujifilm camera exchanges over PTP/IP: its vendor operations
// and properties, the standard PTP codes the Fujifilm driver uses, and the
// framing constants of the connection.

#include <QtGlobal>

namespace TarnwellCore {

enum class FujiPTPOperationCode : quint16 {
    AutoFocusAtPoint = 0x9026,
    ReleaseAutoFocus = 0x9027,
    GetCapabilities = 0x902B,
    NudgeShutterSpeed = 0x902C,
    NudgeAperture = 0x902D,
    NudgeExposureCompensation = 0x902E,
};

// A property code travels as a parameter of the get and set property commands, where it is widened
// to 32 bits.
enum class FujiPTPPropertyCode : quint16 {
    FilmSimulation = 0xD001,
    ISO = 0xD02A,
    FocusPoint = 0xD17C,
    FocusStatus = 0xD209,
    EventList = 0xD212,
    ObjectInfoMode = 0xD227,
    ShotsAvailable = 0xD229,
    ShutterSpeed = 0xD240,
    CurrentStorageSlot = 0xD244,
    LastObjectHandle = 0xD401,
    SwitchPreparation = 0xDF00,
    OperationMode = 0xDF01,
    RemoteShootingState = 0xDF24,
    FileBrowsingState = 0xDF25,
};

enum class FujiPTPObjectInfoMode : quint16 {
    Default = 0,
    FileStream = 1,
};

// The fixed underlying type lets a variable hold numbers without a name here, so compare with
// Focused rather than assume it.
enum class FujiPTPFocusStatus : quint32 {
    Focused = 1,
};

constexpr quint16 rawValue(FujiPTPOperationCode c) { return static_cast<quint16>(c); }
constexpr quint16 rawValue(FujiPTPPropertyCode c) { return static_cast<quint16>(c); }
constexpr quint16 rawValue(FujiPTPObjectInfoMode m) { return static_cast<quint16>(m); }
constexpr quint32 rawValue(FujiPTPFocusStatus s) { return static_cast<quint32>(s); }

// Standard PTP codes and the connection's constants.
namespace FujiPTP {

// Operations.
constexpr quint16 OpenSession = 0x1002;
constexpr quint16 CloseSession = 0x1003;
constexpr quint16 GetStorageIDs = 0x1004;
constexpr quint16 GetObjectHandles = 0x1007;
constexpr quint16 GetObjectInfo = 0x1008;
constexpr quint16 GetThumb = 0x100A;
constexpr quint16 InitiateCapture = 0x100E;
constexpr quint16 GetDevicePropValue = 0x1015;
constexpr quint16 SetDevicePropValue = 0x1016;
constexpr quint16 TerminateOpenCapture = 0x1018;
constexpr quint16 GetPartialObject = 0x101B;
constexpr quint16 InitiateOpenCapture = 0x101C;

// Properties.
constexpr quint16 BatteryLevel = 0x5001;
constexpr quint16 WhiteBalance = 0x5005;
constexpr quint16 FNumber = 0x5007;
constexpr quint16 ExposureProgramMode = 0x500E;
constexpr quint16 ExposureBiasCompensation = 0x5010;

// Responses.
constexpr quint16 ResponseOK = 0x2001;
constexpr quint16 ResponseGeneralError = 0x2002;
// The operation-mode step reports this response as a cancellation by the user, not as a camera
// error.
constexpr quint16 ResponseAccessDenied = 0x200F;
constexpr quint16 ResponseInvalidParameter = 0x201D;
// Opening a session counts this response as success, because the session it asks for exists.
constexpr quint16 ResponseSessionAlreadyOpen = 0x201E;

// Framing.
constexpr quint32 InitCommandRequestPacket = 1;
constexpr quint32 InitCommandAckPacket = 2;
// Container kinds are 16 bits wide and packet kinds 32, and their numbers overlap: 1 is both an
// init request and a command container. The number alone does not tell which one is meant.
constexpr quint16 CommandContainer = 1;
constexpr quint16 DataContainer = 2;
constexpr quint16 ResponseContainer = 3;
// The discovery probe gives this port to the service it builds for an address.
constexpr quint16 CommandPort = 55740;
constexpr quint16 LiveViewPort = 55742;

}  // namespace FujiPTP

}  // namespace TarnwellCore
