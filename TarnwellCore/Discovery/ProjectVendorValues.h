#pragma once
// Vendor values that the camera makers do not publish and that this project
// chose itself. Replace them here, and only here, when the real values are known.

namespace TarnwellCore::ProjectVendorValues {

// The TXT-record key under which a Canon camera's mDNS record carries its
// manufacturer; read by the Canon mDNS filter and the Canon mDNS service.
inline constexpr char canonMDNSManufacturerKey[] = "manufacturer.canon.tarnwell-project";
// The keys of the model, the camera id and the serial number in the same
// record; read by the Canon mDNS service.
inline constexpr char canonMDNSModelKey[] = "model.canon.tarnwell-project";
inline constexpr char canonMDNSCameraIdKey[] = "tid.canon.tarnwell-project";
inline constexpr char canonMDNSSerialNumberKey[] = "serial.canon.tarnwell-project";

}  // namespace TarnwellCore::ProjectVendorValues

namespace TarnwellCore::ProjectVendorValues {

// The substitution alphabet of Olympus Wi-Fi QR code fields: a field
// character at position i of olympusQRCodeAlphabet stands for the plain
// character at position i of olympusQRPlainAlphabet; other characters are dropped.
inline constexpr char olympusQRCodeAlphabet[] =
    "NOPQRSTUVWXYZnopqrstuvwxyz5678901234ABCDEFGHIJKLMabcdefghijklm-_.";
inline constexpr char olympusQRPlainAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";

}  // namespace TarnwellCore::ProjectVendorValues
