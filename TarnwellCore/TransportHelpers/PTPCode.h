/*
 * Gives each kind of PTP number its own C++ type over a plain unsigned integer and names the
 * standard values of five of those kinds. The kinds share one template and differ only in a tag,
 * so the compiler keeps an operation from being passed or compared as a response while nothing is
 * stored beyond the integer. Equality and both hashes look at the raw value alone, which lets the
 * codes serve as keys in Qt and standard containers. The constants are compile-time values,
 * grouped by their top hex digit: 1 operations, 2 responses, 3 formats, 4 events, 5 properties.
 */
#pragma once
// The 16-bit PTP codes and the 32-bit object handle: each a value with one
// field, rawValue, made from (or written as) a plain integer.

#include <QHash>
#include <QString>
#include <functional>

namespace TarnwellCore::PTP {

// Tag is never used inside the template; it only makes two instances with the same Raw different
// types. The tag structs are declared in the aliases below and need no definition. There is no
// conversion from one Code to another or back to an integer, so crossing kinds takes an explicit
// step through rawValue.
template <class Tag, class Raw>
struct Code {
    // A default-made code holds 0, which equals none of the constants below: even the Undefined
    // ones are nonzero, such as 0x2000 for responses.
    Raw rawValue = 0;

    constexpr Code() = default;
    // Not explicit, so a plain integer can stand wherever a code is expected. Braces reject a
    // constant that does not fit Raw, as in the tables below; other forms convert silently, so
    // 0x11001 assigned to a 16-bit code becomes 0x1001.
    constexpr Code(Raw raw) : rawValue(raw) {}

    // "0x" and the raw value in lowercase hex, zero-padded to its width.
    QString description() const {
        // The width is two hex digits per byte: 4 for the 16-bit codes and 8 for a handle.
        // Operation 0x100A gives "0x100a", and handle 0x1A gives "0x0000001a".
        return QStringLiteral("0x%1").arg(rawValue, int(2 * sizeof(Raw)), 16, QLatin1Char('0'));
    }
    // As a friend taking both sides by value it also accepts a plain integer on either side,
    // through the converting constructor. Codes with different tags do not compare, since neither
    // converts to the other.
    friend constexpr bool operator==(Code a, Code b) { return a.rawValue == b.rawValue; }
    // Lets QHash and QSet find the hash by argument lookup. The global qualification goes straight
    // to Qt's integer overloads, and the seed is passed on so that the container's own seeding
    // still takes effect.
    friend size_t qHash(Code c, size_t seed = 0) { return ::qHash(c.rawValue, seed); }
};

using OperationCode = Code<struct OperationCodeTag, quint16>;
using ResponseCode = Code<struct ResponseCodeTag, quint16>;
using EventCode = Code<struct EventCodeTag, quint16>;
using PropertyCode = Code<struct PropertyCodeTag, quint16>;
using FormatCode = Code<struct FormatCodeTag, quint16>;
using ObjectHandle = Code<struct ObjectHandleTag, quint32>;

}  // namespace TarnwellCore::PTP

// The same service for std::unordered_map and std::unordered_set. It stands outside the namespace
// above because a specialization of a std template cannot be declared inside an unrelated
// namespace. It must hash exactly what operator== compares, or equal keys would land in different
// buckets.
template <class Tag, class Raw>
struct std::hash<TarnwellCore::PTP::Code<Tag, Raw>> {
    size_t operator()(TarnwellCore::PTP::Code<Tag, Raw> c) const noexcept { return std::hash<Raw>()(c.rawValue); }
};

namespace TarnwellCore {

// Standard operation codes.
inline constexpr PTP::OperationCode PTPOperationCodeUndefined{0x1000};
// In PTP this request may be sent before a session is open, which is how a host learns what the
// device supports.
inline constexpr PTP::OperationCode PTPOperationCodeGetDeviceInfo{0x1001};
// Most other operations need the session this one opens; without it a device answers
// SessionNotOpen, and opening twice gives SessionAlreadyOpen.
inline constexpr PTP::OperationCode PTPOperationCodeOpenSession{0x1002};
inline constexpr PTP::OperationCode PTPOperationCodeCloseSession{0x1003};
inline constexpr PTP::OperationCode PTPOperationCodeGetStorageIDs{0x1004};
inline constexpr PTP::OperationCode PTPOperationCodeGetStorageInfo{0x1005};
inline constexpr PTP::OperationCode PTPOperationCodeGetNumObjects{0x1006};
inline constexpr PTP::OperationCode PTPOperationCodeGetObjectHandles{0x1007};
inline constexpr PTP::OperationCode PTPOperationCodeGetObjectInfo{0x1008};
inline constexpr PTP::OperationCode PTPOperationCodeGetObject{0x1009};
inline constexpr PTP::OperationCode PTPOperationCodeGetThumb{0x100A};
inline constexpr PTP::OperationCode PTPOperationCodeDeleteObject{0x100B};
// Goes before SendObject: it announces the format and size of the object whose bytes the next
// operation delivers.
inline constexpr PTP::OperationCode PTPOperationCodeSendObjectInfo{0x100C};
inline constexpr PTP::OperationCode PTPOperationCodeSendObject{0x100D};
// The OK response means only that the capture was started; new objects and the end of the capture
// are reported later by the ObjectAdded and CaptureComplete events.
inline constexpr PTP::OperationCode PTPOperationCodeInitiateCapture{0x100E};
inline constexpr PTP::OperationCode PTPOperationCodeFormatStore{0x100F};
inline constexpr PTP::OperationCode PTPOperationCodeResetDevice{0x1010};
inline constexpr PTP::OperationCode PTPOperationCodeSelfTest{0x1011};
inline constexpr PTP::OperationCode PTPOperationCodeSetObjectProtection{0x1012};
inline constexpr PTP::OperationCode PTPOperationCodePowerDown{0x1013};
inline constexpr PTP::OperationCode PTPOperationCodeGetDevicePropDesc{0x1014};
inline constexpr PTP::OperationCode PTPOperationCodeGetDevicePropValue{0x1015};
inline constexpr PTP::OperationCode PTPOperationCodeSetDevicePropValue{0x1016};
inline constexpr PTP::OperationCode PTPOperationCodeResetDevicePropValue{0x1017};
// Ends a capture begun with InitiateOpenCapture, whose code is not adjacent but four higher,
// 0x101C.
inline constexpr PTP::OperationCode PTPOperationCodeTerminateOpenCapture{0x1018};
inline constexpr PTP::OperationCode PTPOperationCodeMoveObject{0x1019};
inline constexpr PTP::OperationCode PTPOperationCodeCopyObject{0x101A};
// Fetches a byte range of an object, so a large one can be read in pieces instead of one data
// phase.
inline constexpr PTP::OperationCode PTPOperationCodeGetPartialObject{0x101B};
inline constexpr PTP::OperationCode PTPOperationCodeInitiateOpenCapture{0x101C};

// Standard response codes.
inline constexpr PTP::ResponseCode PTPResponseCodeUndefined{0x2000};
// The one plain success code of this group. Success is not zero, so a response must be compared
// with this constant and not tested for nonzero.
inline constexpr PTP::ResponseCode PTPResponseCodeOK{0x2001};
inline constexpr PTP::ResponseCode PTPResponseCodeGeneralError{0x2002};
inline constexpr PTP::ResponseCode PTPResponseCodeSessionNotOpen{0x2003};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidTransactionID{0x2004};
inline constexpr PTP::ResponseCode PTPResponseCodeOperationNotSupported{0x2005};
inline constexpr PTP::ResponseCode PTPResponseCodeParameterNotSupported{0x2006};
inline constexpr PTP::ResponseCode PTPResponseCodeIncompleteTransfer{0x2007};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidStorageID{0x2008};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidObjectHandle{0x2009};
inline constexpr PTP::ResponseCode PTPResponseCodeDevicePropNotSupported{0x200A};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidObjectFormatCode{0x200B};
// A store can also be reported full by the event of the same name, 0x400A. The two are different
// types and do not compare.
inline constexpr PTP::ResponseCode PTPResponseCodeStoreFull{0x200C};
inline constexpr PTP::ResponseCode PTPResponseCodeObjectWriteProtected{0x200D};
inline constexpr PTP::ResponseCode PTPResponseCodeStoreReadOnly{0x200E};
inline constexpr PTP::ResponseCode PTPResponseCodeAccessDenied{0x200F};
inline constexpr PTP::ResponseCode PTPResponseCodeNoThumbnailPresent{0x2010};
inline constexpr PTP::ResponseCode PTPResponseCodeSelfTestFailed{0x2011};
inline constexpr PTP::ResponseCode PTPResponseCodePartialDeletion{0x2012};
inline constexpr PTP::ResponseCode PTPResponseCodeStoreNotAvailable{0x2013};
inline constexpr PTP::ResponseCode PTPResponseCodeSpecificationByFormatUnsupported{0x2014};
inline constexpr PTP::ResponseCode PTPResponseCodeNoValidObjectInfo{0x2015};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidCodeFormat{0x2016};
inline constexpr PTP::ResponseCode PTPResponseCodeUnknownVendorCode{0x2017};
inline constexpr PTP::ResponseCode PTPResponseCodeCaptureAlreadyTerminated{0x2018};
// A passing state and not a verdict on the request: the same request may succeed later.
inline constexpr PTP::ResponseCode PTPResponseCodeDeviceBusy{0x2019};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidParentObject{0x201A};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidDevicePropFormat{0x201B};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidDevicePropValue{0x201C};
inline constexpr PTP::ResponseCode PTPResponseCodeInvalidParameter{0x201D};
// Answers OpenSession when a session is already there, so a host may find its earlier session
// still open.
inline constexpr PTP::ResponseCode PTPResponseCodeSessionAlreadyOpen{0x201E};
inline constexpr PTP::ResponseCode PTPResponseCodeTransactionCancelled{0x201F};
inline constexpr PTP::ResponseCode PTPResponseCodeSpecificationOfDestinationUnsupported{0x2020};

// Standard event codes.
inline constexpr PTP::EventCode PTPEventCodeUndefined{0x4000};
// Names a transaction to give up, where the other events here report a change or state of the
// device.
inline constexpr PTP::EventCode PTPEventCodeCancelTransaction{0x4001};
inline constexpr PTP::EventCode PTPEventCodeObjectAdded{0x4002};
inline constexpr PTP::EventCode PTPEventCodeObjectRemoved{0x4003};
inline constexpr PTP::EventCode PTPEventCodeStoreAdded{0x4004};
inline constexpr PTP::EventCode PTPEventCodeStoreRemoved{0x4005};
// Carries the code of the property and not its new value, which has to be fetched with
// GetDevicePropValue or GetDevicePropDesc.
inline constexpr PTP::EventCode PTPEventCodeDevicePropChanged{0x4006};
inline constexpr PTP::EventCode PTPEventCodeObjectInfoChanged{0x4007};
inline constexpr PTP::EventCode PTPEventCodeDeviceInfoChanged{0x4008};
inline constexpr PTP::EventCode PTPEventCodeRequestObjectTransfer{0x4009};
inline constexpr PTP::EventCode PTPEventCodeStoreFull{0x400A};
inline constexpr PTP::EventCode PTPEventCodeDeviceReset{0x400B};
inline constexpr PTP::EventCode PTPEventCodeStorageInfoChanged{0x400C};
inline constexpr PTP::EventCode PTPEventCodeCaptureComplete{0x400D};
inline constexpr PTP::EventCode PTPEventCodeUnreportedStatus{0x400E};

// Standard object format codes.
inline constexpr PTP::FormatCode PTPFormatCodeUndefined{0x3000};
// An object that groups others, such as a folder, and so has no image data of its own.
inline constexpr PTP::FormatCode PTPFormatCodeAssociation{0x3001};
inline constexpr PTP::FormatCode PTPFormatCodeScript{0x3002};
inline constexpr PTP::FormatCode PTPFormatCodeExecutable{0x3003};
inline constexpr PTP::FormatCode PTPFormatCodeText{0x3004};
inline constexpr PTP::FormatCode PTPFormatCodeHTML{0x3005};
inline constexpr PTP::FormatCode PTPFormatCodeDPOF{0x3006};
inline constexpr PTP::FormatCode PTPFormatCodeAIFF{0x3007};
inline constexpr PTP::FormatCode PTPFormatCodeWAV{0x3008};
inline constexpr PTP::FormatCode PTPFormatCodeMP3{0x3009};
inline constexpr PTP::FormatCode PTPFormatCodeAVI{0x300A};
inline constexpr PTP::FormatCode PTPFormatCodeMPEG{0x300B};
inline constexpr PTP::FormatCode PTPFormatCodeASF{0x300C};
// Image formats start again at 0x3800, apart from the other kinds that count up from 0x3000. This
// one means an image of unknown format, while Undefined does not even say that it is an image.
inline constexpr PTP::FormatCode PTPFormatCodeUnknownImage{0x3800};
// JPEG files have two codes, this one for Exif and 0x3808 for JFIF, so a test for JPEG has to
// consider both.
inline constexpr PTP::FormatCode PTPFormatCodeEXIFJPEG{0x3801};
inline constexpr PTP::FormatCode PTPFormatCodeTIFFEP{0x3802};
inline constexpr PTP::FormatCode PTPFormatCodeFlashPix{0x3803};
inline constexpr PTP::FormatCode PTPFormatCodeBMP{0x3804};
inline constexpr PTP::FormatCode PTPFormatCodeCIFF{0x3805};
// The numbering skips 0x3806 here and 0x380C before TIFF. Values therefore cannot be derived by
// counting entries.
inline constexpr PTP::FormatCode PTPFormatCodeGIF{0x3807};
inline constexpr PTP::FormatCode PTPFormatCodeJFIF{0x3808};
inline constexpr PTP::FormatCode PTPFormatCodePCD{0x3809};
inline constexpr PTP::FormatCode PTPFormatCodePICT{0x380A};
inline constexpr PTP::FormatCode PTPFormatCodePNG{0x380B};
inline constexpr PTP::FormatCode PTPFormatCodeTIFF{0x380D};
inline constexpr PTP::FormatCode PTPFormatCodeTIFFIT{0x380E};
inline constexpr PTP::FormatCode PTPFormatCodeJP2{0x380F};
inline constexpr PTP::FormatCode PTPFormatCodeJPX{0x3810};

// Standard device property codes.
inline constexpr PTP::PropertyCode PTPPropertyCodeUndefined{0x5000};
inline constexpr PTP::PropertyCode PTPPropertyCodeBatteryLevel{0x5001};
inline constexpr PTP::PropertyCode PTPPropertyCodeFunctionalMode{0x5002};
inline constexpr PTP::PropertyCode PTPPropertyCodeImageSize{0x5003};
inline constexpr PTP::PropertyCode PTPPropertyCodeCompressionSetting{0x5004};
inline constexpr PTP::PropertyCode PTPPropertyCodeWhiteBalance{0x5005};
inline constexpr PTP::PropertyCode PTPPropertyCodeRGBGain{0x5006};
// PTP carries the f-number times 100 as an integer: 280 stands for f/2.8.
inline constexpr PTP::PropertyCode PTPPropertyCodeFNumber{0x5007};
inline constexpr PTP::PropertyCode PTPPropertyCodeFocalLength{0x5008};
inline constexpr PTP::PropertyCode PTPPropertyCodeFocusDistance{0x5009};
inline constexpr PTP::PropertyCode PTPPropertyCodeFocusMode{0x500A};
inline constexpr PTP::PropertyCode PTPPropertyCodeExposureMeteringMode{0x500B};
inline constexpr PTP::PropertyCode PTPPropertyCodeFlashMode{0x500C};
// Counted in PTP in units of 0.0001 second, so 1/100 s is 100.
inline constexpr PTP::PropertyCode PTPPropertyCodeExposureTime{0x500D};
inline constexpr PTP::PropertyCode PTPPropertyCodeExposureProgramMode{0x500E};
inline constexpr PTP::PropertyCode PTPPropertyCodeExposureIndex{0x500F};
// Given in PTP in thousandths of a stop and signed: -1000 is one stop under.
inline constexpr PTP::PropertyCode PTPPropertyCodeExposureBiasCompensation{0x5010};
inline constexpr PTP::PropertyCode PTPPropertyCodeDateTime{0x5011};
inline constexpr PTP::PropertyCode PTPPropertyCodeCaptureDelay{0x5012};
inline constexpr PTP::PropertyCode PTPPropertyCodeStillCaptureMode{0x5013};
inline constexpr PTP::PropertyCode PTPPropertyCodeContrast{0x5014};
inline constexpr PTP::PropertyCode PTPPropertyCodeSharpness{0x5015};
inline constexpr PTP::PropertyCode PTPPropertyCodeDigitalZoom{0x5016};
inline constexpr PTP::PropertyCode PTPPropertyCodeEffectMode{0x5017};
inline constexpr PTP::PropertyCode PTPPropertyCodeBurstNumber{0x5018};
inline constexpr PTP::PropertyCode PTPPropertyCodeBurstInterval{0x5019};
inline constexpr PTP::PropertyCode PTPPropertyCodeTimelapseNumber{0x501A};
inline constexpr PTP::PropertyCode PTPPropertyCodeTimelapseInterval{0x501B};
inline constexpr PTP::PropertyCode PTPPropertyCodeFocusMeteringMode{0x501C};
inline constexpr PTP::PropertyCode PTPPropertyCodeUploadURL{0x501D};
inline constexpr PTP::PropertyCode PTPPropertyCodeArtist{0x501E};
inline constexpr PTP::PropertyCode PTPPropertyCodeCopyrightInfo{0x501F};

}  // namespace TarnwellCore
