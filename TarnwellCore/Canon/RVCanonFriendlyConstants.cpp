/*
 * Turns numeric PTP codes and raw EOS setting values into symbolic names, and property names back
 * into codes. One Tables object holds a hash per kind of code; its constructor fills them through
 * run() for consecutive codes and pairs() for scattered ones. The first lookup builds that object
 * inside tables() and later calls only read it, so no set-up call is needed. The single-value
 * lookups go through find(), which matches exactly and gives no value for an unlisted code; the
 * EVF destination lookup instead composes its answer from bits.
 */
#include "TarnwellCore/Canon/RVCanonFriendlyConstants.h"

#include <QHash>
#include <QStringList>
#include <initializer_list>

namespace TarnwellCore {

namespace {

using Names = QHash<quint32, QString>;

// A run of consecutive codes from `first`, suffixes in code order.
void run(Names& t, const char* prefix, quint32 first, std::initializer_list<const char*> suffixes) {
    // A name's code is its position in the list: with first 0xD101, the third suffix "ISOSpeed"
    // gets 0xD103. Adding or removing a suffix in the middle moves the later names of that run to
    // other codes, so a gap in the codes needs a new run() call.
    quint32 code = first;
    for (const char* s : suffixes) t.insert(code++, QLatin1String(prefix) + QLatin1String(s));
}

// Codes with their suffixes.
void pairs(Names& t, const char* prefix, std::initializer_list<std::pair<quint32, const char*>> entries) {
    // Entries carry their own codes, so their order is free and gaps cost nothing. insert()
    // replaces an existing key: a code listed twice keeps the last name, and the table ends up
    // smaller than its lists.
    for (const auto& [code, s] : entries) t.insert(code, QLatin1String(prefix) + QLatin1String(s));
}

// Kinds need separate hashes because they reuse the same numbers: 0 is "EOSAEModeProgram" in
// aeMode but "EOSISOValueAuto" in iso.
struct Tables {
    Names property, event, operation, response, objectFormat, aeMode, evf, aperture, iso, drive, shutter, ev, afSystem,
        battery, batterySelect, focus, lens, bracket, mirror, mirrorStage, whiteBalance, extension;

    // The prefixes become part of the stored names, so editing a prefix or suffix changes both
    // what the lookups return and, for properties, what propertyCodeForString() accepts.
    Tables() {
        const char* p = "PTPPropertyCodeEOS";
        // The 19 suffixes cover 0xD101 to 0xD113. 0xD114 has no name here, so the next run starts
        // afresh at 0xD115.
        run(property, p, 0xD101,
            {"Aperture", "ShutterSpeed", "ISOSpeed", "ExpCompensation", "AutoExposureMode", "DriveMode",
             "MeteringMode", "FocusMode", "WhiteBalance", "ColorTemperature", "WhiteBalanceAdjustA",
             "WhiteBalanceAdjustB", "WhiteBalanceXA", "WhiteBalanceXB", "ColorSpace", "PictureStyle", "BatteryPower",
             "BatterySelect", "CameraTime"});
        run(property, p, 0xD115, {"Owner", "ModelID"});
        // Eleven suffixes, from 0xD119 to "ImageFormatExtHD" at 0xD123.
        run(property, p, 0xD119,
            {"PTPExtensionVersion", "DPOFVersion", "AvailableShots", "CaptureDestination", "BracketMode",
             "CurrentStorage", "CurrentFolder", "ImageFormat", "ImageFormatCF", "ImageFormatSD", "ImageFormatExtHD"});
        run(property, p, 0xD130, {"CompressionS", "CompressionM1", "CompressionM2", "CompressionL"});
        run(property, p, 0xD13A, {"MirrorLockupEnabled"});
        // "MWhiteBalance" takes 0xD145, directly after the five numbered PC entries at 0xD140 to
        // 0xD144.
        run(property, p, 0xD140,
            {"PCWhiteBalance1", "PCWhiteBalance2", "PCWhiteBalance3", "PCWhiteBalance4", "PCWhiteBalance5",
             "MWhiteBalance"});
        run(property, p, 0xD150,
            {"PictureStyleStandard", "PictureStylePortrait", "PictureStyleLandscape", "PictureStyleNeutral",
             "PictureStyleFaithful", "PictureStyleBlackWhite"});
        run(property, p, 0xD160, {"PictureStyleUserSet1", "PictureStyleUserSet2", "PictureStyleUserSet3"});
        run(property, p, 0xD170, {"PictureStyleParam1", "PictureStyleParam2", "PictureStyleParam3"});
        run(property, p, 0xD17F, {"FlavorLUTParams"});
        // The base is one below the first code, so that i is also the number in the name: i = 1
        // gives 0xD180 "CustomFunc1" and i = 19 gives 0xD192 "CustomFunc19". Starting at 0 would
        // overwrite the FlavorLUTParams entry at 0xD17F.
        for (int i = 1; i <= 19; ++i)
            property.insert(0xD17F + quint32(i), QLatin1String(p) + QStringLiteral("CustomFunc%1").arg(i));
        // The 25 suffixes end with "MovieRecordingStatus" at 0xD1B8; 0xD1B9 is left unnamed, hence
        // the separate run from 0xD1BA.
        run(property, p, 0xD1A0,
            {"CustomFuncEx", "MyMenu", "MyMenuList", "WftStatus", "WftInputTransmission", "HDDirectoryStructure",
             "BatteryInfo", "AdapterInfo", "LensStatus", "QuickReviewTime", "CardExtension", "TempStatus",
             "ShutterCounter", "SpecialOption", "PhotoStudioMode", "SerialNumber", "EVFOutputDevice", "EVFMode",
             "DepthOfFieldPreview", "EVFSharpness", "EVFWBMode", "EVFClickWBCoeffs", "EVFColorTemp",
             "ExposureSimMode", "MovieRecordingStatus"});
        run(property, p, 0xD1BA, {"LvAfSystem", "MovSize", "LvViewTypeSelect"});
        run(property, p, 0xD1BF, {"MirrorLockupStage"});
        run(property, p, 0xD1C2, {"MovieSwitch"});
        run(property, p, 0xD1CC, {"MovieParam3", "MovieRecordingQuality"});
        // Fourteen suffixes, from 0xD1D0 to "LensID" at 0xD1DD.
        run(property, p, 0xD1D0,
            {"Artist", "Copyright", "BracketValue", "FocusInfoEx", "DepthOfField", "Brightness", "LensAdjustParams",
             "EFComp", "LensName", "AEB", "StroboSetting", "StroboWirelessSetting", "StroboFiring", "LensID"});
        run(property, p, 0xD20D, {"MovieRecordingQualityEx"});

        const char* e = "EOSEvent";
        run(event, e, 0xC101, {"RequestGetEvent"});
        // Ends with "CameraStatusChanged" at 0xC18B. 0xC18C is skipped, so joining this run with
        // the next would put "WillSoonShutdown" and its successors one code too low.
        run(event, e, 0xC181,
            {"ObjectAddedEx", "ObjectRemoved", "RequestGetObjectInfoEx", "StorageStatusChanged", "StorageInfoChanged",
             "RequestObjectTransfer", "ObjectInfoChangedEx", "ObjectContentChanged", "PropValueChanged",
             "AvailListChanged", "CameraStatusChanged"});
        run(event, e, 0xC18D,
            {"WillSoonShutdown", "ShutdownTimerUpdated", "RequestCancelTransfer", "RequestObjectTransferDT",
             "RequestCancelTransferDT", "StoreAdded", "StoreRemoved", "BulbExposureTime", "RecordingTime"});
        run(event, e, 0xC1A2, {"RequestObjectTransferTS", "AfResult"});
        pairs(event, e,
              {{0xC1A5, "AEResult"}, {0xC1A7, "SixtyFourBitObjectAddedEx"}, {0xC1B6, "ModernObjectAddedEx"},
               {0xC1B7, "ModernObjectInfoChangedEx"}});

        // "Undefined" holds the place of 0x1000, which makes a suffix's index equal to the code's
        // low byte: "GetObject" has index 9 and so code 0x1009.
        run(operation, "PTPOperationCode", 0x1000,
            {"Undefined", "GetDeviceInfo", "OpenSession", "CloseSession", "GetStorageIDs", "GetStorageInfo",
             "GetNumObjects", "GetObjectHandles", "GetObjectInfo", "GetObject", "GetThumb", "DeleteObject",
             "SendObjectInfo", "SendObject", "InitiateCapture", "FormatStore", "ResetDevice", "SelfTest",
             "SetObjectProtection", "PowerDown", "GetDevicePropDesc", "GetDevicePropValue", "SetDevicePropValue",
             "ResetDevicePropValue", "TerminateOpenCapture", "MoveObject", "CopyObject", "GetPartialObject",
             "InitiateOpenCapture"});
        const char* c = "PTPOperationCodeCanonEOS";
        // Several suffixes repeat those of the 0x1000 range, and the longer prefix keeps the names
        // apart: 0x1009 is "PTPOperationCodeGetObject", 0x9104 is
        // "PTPOperationCodeCanonEOSGetObject". The 16 suffixes end at 0x9110.
        run(operation, c, 0x9101,
            {"GetStorageIDs", "GetStorageInfo", "GetObjectInfo", "GetObject", "DeleteObject", "FormatStore",
             "GetPartialObject", "GetDeviceInfoEx", "GetObjectInfoEx", "GetThumbEx", "SendPartialObject",
             "SetObjectAttributes", "GetObjectTime", "SetObjectTime", "RemoteRelease", "SetDevicePropValueEx"});
        // The 23 suffixes run from 0x9113 to "RemoteReleaseOff" at 0x9129; 0x9111 and 0x9112 stay
        // without a name.
        run(operation, c, 0x9113,
            {"GetRemoteMode", "SetRemoteMode", "SetEventMode", "GetEvent", "TransferComplete", "CancelTransfer",
             "ResetTransfer", "PCHDDCapacity", "SetUILock", "ResetUILock", "KeepDeviceOn", "SetNullPacketMode",
             "UpdateFirmware", "TransferCompleteDT", "CancelTransferDT", "SetWftProfile", "GetWftProfile",
             "SetProfileToWft", "BulbStart", "BulbEnd", "RequestDevicePropValue", "RemoteReleaseOn",
             "RemoteReleaseOff"});
        run(operation, c, 0x9151,
            {"InitiateViewfinder", "TerminateViewfinder", "GetViewFinderData", "DoAf", "DriveLens",
             "DepthOfFieldPreview", "ClickWB", "LiveViewZoom", "ZoomPosition", "SetLiveAfFrame"});
        pairs(operation, c, {{0x9160, "AfCancel"}, {0x91FE, "FAPIMessageTX"}, {0x91FF, "FAPIMessageRX"}});

        // As with the operations, "Undefined" keeps index and low byte equal: "DeviceBusy" has
        // index 25 (0x19) and gets 0x2019. The last of the 36 suffixes is at 0x2023.
        run(response, "PTPResponseCode", 0x2000,
            {"Undefined", "OK", "GeneralError", "SessionNotOpen", "InvalidTransactionID", "OperationNotSupported",
             "ParameterNotSupported", "IncompleteTransfer", "InvalidStorageId", "InvalidObjectHandle",
             "DevicePropNotSupported", "InvalidObjectFormatCode", "StoreFull", "ObjectWriteProtected",
             "StoreReadOnly", "AccessDenied", "NoThumbnailPresent", "SelfTestFailed", "PartialDeletion",
             "StoreNotAvailable", "SpecificationByFormatUnsupported", "NoValidObjectInfo", "InvalidCodeFormat",
             "UnknownVendorCode", "CaptureAlreadyTerminated", "DeviceBusy", "InvalidParentObject",
             "InvalidDevicePropFormat", "InvalidDevicePropValue", "InvalidParameter", "SessionAlreadyOpened",
             "TransactionCanceled", "SpecificationOfDestinationUnsupported", "InvalidEnumHandle", "NoStreamEnabled",
             "InvalidDataSet"});
        pairs(response, "PTPResponseCodeCanon",
              {{0xA001, "UnknownCommand"}, {0xA005, "OperationRefused"}, {0xA006, "LensCover"},
               {0xA101, "BatteryLow"}, {0xA102, "NotReady"}});

        const char* f = "PTPObjectFormat";
        run(objectFormat, f, 0x3000,
            {"Undefined", "Association", "Script", "Executable", "Text", "HTML", "DPOF", "AIFF", "WAV", "MP3", "AVI",
             "MPEG", "ASF"});
        // The 0x38xx formats need three runs because 0x3806 and 0x380C have no entry; one joined
        // run would give "GIF" the code 0x3806 and shift the formats after it.
        run(objectFormat, f, 0x3800, {"Defined", "EXIF_JPEG", "TIFF_EP", "FlashPix", "BMP", "CIFF"});
        run(objectFormat, f, 0x3807, {"GIF", "JFIF", "PCD", "PICT", "PNG"});
        run(objectFormat, f, 0x380D, {"TIFF", "TIFF_IT", "JP2", "JPX", "DNG"});
        pairs(objectFormat, f, {{0xB101, "CanonCRW"}, {0xB103, "CanonCR2"}, {0xB104, "CanonMOV"}, {0xB108, "CanonCR3"}});

        // Covers 0 to 15. The values 16 to 18 have no name, so the second run resumes at 19.
        run(aeMode, "EOSAEMode", 0,
            {"Program", "Tv", "Av", "Manual", "Bulb", "A_DEP", "DEP", "Custom", "Lock", "Green", "NightPortrait",
             "Sports", "Portrait", "Landscape", "Closeup", "FlashOff"});
        run(aeMode, "EOSAEMode", 19,
            {"CreativeAuto", "Movie", "PhotoInMovie", "SceneIntelligentAuto", "SceneHandheldNight",
             "SceneHDRBacklightControl"});
        // The last two keys need all 32 bits, so a mode value must not be narrowed before the
        // lookup. 0xFFFFFFFF is a listed value and yields "EOSAEModeUnknown", whereas an unlisted
        // one such as 16 yields no value.
        pairs(aeMode, "EOSAEMode", {{55, "FlexiblePriorityAuto"}, {0x8000000C, "AutoPhoto"}, {0xFFFFFFFF, "Unknown"}});

        // 1, 2 and 8 are single bits; 0 and 255 stand for whole answers. stringForEVFDestination()
        // dereferences the lookups of these five keys without a check, so none of them may be
        // removed.
        pairs(evf, "EOSEVFDestination",
              {{0, "None"}, {1, "BuiltInScreen"}, {2, "PTP"}, {8, "SmartPhone"}, {255, "Unknown"}});

        // Eight raw units make one stop: 24 is f/2.0, 32 is f/2.8, 40 is f/4.0. Between them,
        // remainders 3, 4 and 5 are the third, half and two-thirds steps, as 35, 36 and 37 show.
        // Where two steps share a rounded number, "_3rd" keeps the names distinct: 36 is "3_5", 37
        // is "3_5_3rd". 65535 lies outside this scale.
        pairs(aperture, "EOSApertureValue",
              {{8, "1_0"},   {11, "1_1"},  {12, "1_2"},   {13, "1_2_3rd"}, {16, "1_4"},  {19, "1_6"},
               {20, "1_8"},  {21, "1_8_3rd"}, {24, "2_0"}, {27, "2_2"},    {28, "2_5"},  {29, "2_5_3rd"},
               {32, "2_8"},  {35, "3_2"},  {36, "3_5"},   {37, "3_5_3rd"}, {40, "4_0"},  {43, "4_5_3rd"},
               {44, "4_5"},  {45, "5_0"},  {48, "5_6"},   {51, "6_3"},     {52, "6_7"},  {53, "7_1"},
               {56, "8_0"},  {59, "9_0"},  {60, "9_5"},   {61, "10"},      {64, "11"},   {67, "13"},
               {68, "13_3rd"}, {69, "14"}, {72, "16"},    {75, "18"},      {76, "19"},   {77, "20"},
               {80, "22"},   {83, "25"},   {84, "27"},    {85, "29"},      {88, "32"},   {91, "36"},
               {92, "38"},   {93, "40"},   {96, "45"},    {99, "51"},      {100, "54"},  {101, "57"},
               {104, "64"},  {107, "72"},  {108, "76"},   {109, "81"},     {112, "91"},  {65535, "Auto"}});

        // Also eight units a stop, so adding 8 doubles the speed: 72 is ISO 100, 80 is 200, 88 is
        // 400. Third steps lie at +3 and +5, as 75 for 125 and 77 for 160. 0 and 65535 are special
        // values, not points on the scale.
        pairs(iso, "EOSISOValue",
              {{0, "Auto"},     {40, "6"},     {48, "12"},    {56, "25"},    {64, "50"},     {67, "64"},
               {69, "80"},      {72, "100"},   {75, "125"},   {77, "160"},   {80, "200"},    {83, "250"},
               {85, "320"},     {88, "400"},   {91, "500"},   {93, "640"},   {96, "800"},    {99, "1000"},
               {101, "1250"},   {104, "1600"}, {107, "2000"}, {109, "2500"}, {112, "3200"},  {115, "4000"},
               {117, "5000"},   {120, "6400"}, {123, "8000"}, {125, "10000"}, {128, "12800"}, {131, "16000"},
               {133, "20000"},  {136, "25600"}, {144, "51200"}, {152, "102400"}, {65535, "FactoryDefault"}});

        // These values are plain identifiers with gaps, so no arithmetic on them is meaningful; 6
        // and 19 are two separate silent single modes with distinct names.
        pairs(drive, "EOSDriveMode",
              {{0, "Single"}, {1, "Continuous"}, {4, "HighSpeedContinuous"}, {5, "LowSpeedContinuous"},
               {6, "SingleSilent2"}, {7, "ContinuousTimer"}, {16, "10SecTimer"}, {17, "2SecTimer"},
               {18, "HighSpeedContinuousPlus"}, {19, "SingleSilent"}, {20, "ContinuousSilent"},
               {21, "SilentHSContinuous"}, {22, "SilentLSContinuous"}});

        // Eight units halve the exposure time: 56 is 1 s, 64 is 0.5 s, 72 is 1/4 s, 104 is 1/60 s.
        // Larger raw values therefore mean shorter times. "_3rd" separates neighbours that round
        // to the same time, such as 28 and 29 at 10 s. 0, 4 and 12 are modes outside the scale,
        // and "Auto_2" keeps 4 distinguishable from 0.
        pairs(shutter, "EOSShutterSpeed",
              {{0, "Auto"},          {4, "Auto_2"},          {12, "Bulb"},           {16, "30Sec"},
               {19, "25Sec"},        {20, "20Sec"},          {21, "20Sec_3rd"},      {24, "15Sec"},
               {27, "13Sec"},        {28, "10Sec"},          {29, "10Sec_3rd"},      {32, "8Sec"},
               {35, "6Sec"},         {36, "6Sec_3rd"},       {37, "5Sec"},           {40, "4Sec"},
               {43, "3_2Sec"},       {44, "3Sec"},           {45, "2_5Sec"},         {48, "2Sec"},
               {51, "1_6Sec"},       {52, "1_5Sec"},         {53, "1_3Sec"},         {56, "1Sec"},
               {59, "0_8Sec"},       {60, "0_7Sec"},         {61, "0_6Sec"},         {64, "0_5Sec"},
               {67, "0_4Sec"},       {68, "0_3Sec"},         {69, "0_3Sec_3rd"},     {72, "One4thSec"},
               {75, "One5thSec"},    {76, "One6thSec"},      {77, "One6thSec_3rd"},  {80, "One8thSec"},
               {83, "One10thSec"},   {84, "One10thSec_3rd"}, {85, "One13thSec"},     {88, "One15thSec"},
               {91, "One20thSec"},   {92, "One20thSec_3rd"}, {93, "One25thSec"},     {96, "One30thSec"},
               {99, "One40thSec"},   {100, "One45thSec"},    {101, "One50thSec"},    {104, "One60thSec"},
               {107, "One80thSec"},  {108, "One90thSec"},    {109, "One100thSec"},   {112, "One125thSec"},
               {115, "One160thSec"}, {116, "One180thSec"},   {117, "One200thSec"},   {120, "One250thSec"},
               {123, "One320thSec"}, {124, "One350thSec"},   {125, "One400thSec"},   {128, "One500thSec"},
               {131, "One640thSec"}, {132, "One750thSec"},   {133, "One800thSec"},   {136, "One1000thSec"},
               {139, "One1250thSec"}, {140, "One1500thSec"}, {141, "One1600thSec"},  {144, "One2000thSec"},
               {147, "One2500thSec"}, {148, "One3000thSec"}, {149, "One3200thSec"},  {152, "One4000thSec"},
               {155, "One5000thSec"}, {156, "One6000thSec"}, {157, "One6400thSec"},  {160, "One8000thSec"}});

        // Eighths of a stop held as a two's complement byte: 8 is +1, and 248 is 248 - 256 = -8,
        // so -1. "23rd" means two thirds: 13 = 8 + 5 is +1 2/3, and 243 = -13 is its negative. The
        // entries span -5 (216) to +5 (40). Keys are the unsigned byte, so a value sign-extended
        // to 32 bits, such as 0xFFFFFFF8, is not found.
        pairs(ev, "EOSExposureCompensation",
              {{0, "None"},           {3, "0_3rd"},          {4, "0_Half"},         {5, "0_23rd"},
               {8, "1"},              {11, "1_3rd"},         {12, "1_Half"},        {13, "1_23rd"},
               {16, "2"},             {19, "2_3rd"},         {20, "2_Half"},        {21, "2_23rd"},
               {24, "3"},             {27, "3_3rd"},         {28, "3_Half"},        {29, "3_23rd"},
               {32, "4"},             {35, "4_3rd"},         {36, "4_Half"},        {37, "4_23rd"},
               {40, "5"},             {216, "_Minus_5"},     {219, "_Minus_4_23rd"}, {220, "_Minus_4_Half"},
               {221, "_Minus_4_3rd"}, {224, "_Minus_4"},     {227, "_Minus_3_23rd"}, {228, "_Minus_3_Half"},
               {229, "_Minus_3_3rd"}, {232, "_Minus_3"},     {235, "_Minus_2_23rd"}, {236, "_Minus_2_Half"},
               {237, "_Minus_2_3rd"}, {240, "_Minus_2"},     {243, "_Minus_1_23rd"}, {244, "_Minus_1_Half"},
               {245, "_Minus_1_3rd"}, {248, "_Minus_1"},     {251, "_Minus_0_23rd"}, {252, "_Minus_0_Half"},
               {253, "_Minus_0_3rd"}});

        // 9 has no entry, so it gives no value although its neighbours 8 and 10 do.
        pairs(afSystem, "EOSLiveViewAFSystem",
              {{0, "Quick"}, {1, "SinglePointFlexiZone"}, {2, "FaceDetect"}, {3, "FlexiZoneMulti"}, {4, "Zone"},
               {5, "ExpandPlus"}, {6, "ExpandAround"}, {7, "LargeZoneHorizontal"}, {8, "LargeZoneVertical"},
               {10, "Spot"}, {11, "FlexiZoneAF1"}, {12, "FlexiZoneAF2"}, {13, "FlexiZoneAF3"}, {14, "WholeArea"}});
        // The numbers do not follow the charge: 4 is three quarters and 5 one quarter, while 2 is
        // full. Levels must not be compared by raw value.
        pairs(battery, "EOSBatteryPowerLevel",
              {{0, "Empty"}, {1, "Half"}, {2, "Full"}, {4, "ThreeQuarters"}, {5, "OneQuarter"}});
        pairs(batterySelect, "EOSBatterySelect", {{0, "BatteryPower"}, {2, "MainsPower"}});
        // Manual focus is 3, not 1; the values 1 and 2 give no name.
        pairs(focus, "EOSFocusMode", {{0, "AF"}, {3, "MF"}});
        pairs(lens, "EOSLensStatus", {{0, "LensNotAvailable"}, {1, "LensAvailable"}});
        pairs(bracket, "EOSBracketMode", {{0, "Disabled"}, {1, "Enabled"}});
        pairs(mirror, "EOSMirrorLockup", {{0, "Disabled"}, {1, "Enabled"}});
        // Unlike the on/off table above, this one has three states, so 1 means "Ready" here and
        // "Enabled" there.
        pairs(mirrorStage, "EOSMirrorLockupStage", {{0, "Disabled"}, {1, "Ready"}, {2, "MirrorUpBeforeShot"}});
        // "Custom" (6) is an entry of its own beside the numbered ones, whose codes are not
        // consecutive: "Custom3" is 16 but "Custom4" is 18.
        pairs(whiteBalance, "EOSWhiteBalance",
              {{0, "Auto"}, {1, "Daylight"}, {2, "Cloudy"}, {3, "Incandescent"}, {4, "WhiteFluorescent"},
               {5, "Flash"}, {6, "Custom"}, {8, "Shade"}, {9, "ColorTemp"}, {14, "Custom1"}, {15, "Custom2"},
               {16, "Custom3"}, {18, "Custom4"}, {19, "Custom5"}, {23, "AutoWhitePriority"}});

        // Extensions are stored without a leading dot. Several codes share one, such as 0x3805 and
        // 0xB101 with "crw", so an extension cannot be turned back into a single format. This
        // table is independent of objectFormat: 0x3002 has a name there but no extension here.
        pairs(extension, "",
              {{0x3004, "txt"}, {0x3005, "html"}, {0x3006, "dpof"}, {0x3007, "aif"}, {0x3008, "wav"},
               {0x3009, "mp3"}, {0x300A, "avi"}, {0x300B, "mpg"}, {0x300C, "asf"}, {0x3801, "jpg"},
               {0x3802, "tiff"}, {0x3803, "fpx"}, {0x3804, "bmp"}, {0x3805, "crw"}, {0x3807, "gif"},
               {0x3808, "jfif"}, {0x3809, "pcd"}, {0x380A, "pict"}, {0x380B, "png"}, {0x380D, "tif"},
               {0x380E, "tiff"}, {0x380F, "jp2"}, {0x3810, "jpx"}, {0x3811, "dng"}, {0xB101, "crw"},
               {0xB103, "cr2"}, {0xB104, "mov"}, {0xB108, "cr3"}, {0xB10B, "hif"}});
    }
};

// The returned reference stays valid after the call because the object is static. Being const, it
// can be read from several threads without a lock.
const Tables& tables() {
    static const Tables t;  // thread-safe once-only initialisation
    return t;
}

// An optional keeps "not listed" apart from any stored text; the hash's value() would return a
// default-constructed QString for a missing code instead.
std::optional<QString> find(const Names& table, quint32 code) {
    auto it = table.constFind(code);
    if (it == table.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<QString> RVCanonFriendlyConstants::stringForPropertyCode(quint32 c) { return find(tables().property, c); }
// Takes the full stored name and compares case-sensitively: "PTPPropertyCodeEOSAperture" gives
// 0xD101, while "Aperture" alone gives 0.
quint32 RVCanonFriendlyConstants::propertyCodeForString(const QString& name) {
    const Names& t = tables().property;
    // The hash is keyed by code, so the reverse search walks the entries one by one. Its iteration
    // order is unspecified; the result is definite only because the property names are unique,
    // which new entries must preserve.
    for (auto it = t.constBegin(); it != t.constEnd(); ++it)
        if (it.value() == name) return it.key();
    // 0 can serve as the failure result because no property is stored under that code.
    return 0;
}
std::optional<QString> RVCanonFriendlyConstants::stringForEventCode(quint32 c) { return find(tables().event, c); }
// The 16-bit argument widens to the table's 32-bit key without changing value, here and in the
// other quint16 lookups.
std::optional<QString> RVCanonFriendlyConstants::stringForOperationCode(quint16 c) { return find(tables().operation, c); }
std::optional<QString> RVCanonFriendlyConstants::stringForResponseCode(quint16 c) { return find(tables().response, c); }
std::optional<QString> RVCanonFriendlyConstants::stringForObjectFormat(quint16 c) { return find(tables().objectFormat, c); }
std::optional<QString> RVCanonFriendlyConstants::stringForAEMode(quint32 v) { return find(tables().aeMode, v); }

QString RVCanonFriendlyConstants::stringForEVFDestination(quint32 bits) {
    // Zero has no bits for the loop to find and would otherwise come out as the Unknown name.
    if (bits == 0) return *find(tables().evf, 0);
    QStringList names;
    // Names follow this bit order. 3 gives "EOSEVFDestinationBuiltInScreen |
    // EOSEVFDestinationPTP"; other bits are dropped as long as one of these is set, so 5 gives
    // just the built-in screen.
    for (quint32 bit : {1u, 2u, 8u})
        if (bits & bit) names.append(*find(tables().evf, bit));
    // Reached with an empty list when only other bits are set, as with 4. 255 is merely the table
    // key of that name: an argument of 255 contains all three bits and returns the three names
    // joined.
    return names.isEmpty() ? *find(tables().evf, 255) : names.join(QStringLiteral(" | "));
}

std::optional<QString> RVCanonFriendlyConstants::stringForApertureValue(quint32 v) { return find(tables().aperture, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForISOValue(quint32 v) { return find(tables().iso, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForDriveMode(quint32 v) { return find(tables().drive, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForShutterSpeed(quint32 v) { return find(tables().shutter, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForExposureCompensation(quint32 v) { return find(tables().ev, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForLiveViewAFSystem(quint32 v) { return find(tables().afSystem, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForBatteryPowerLevel(quint32 v) { return find(tables().battery, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForBatterySelect(quint32 v) { return find(tables().batterySelect, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForFocusMode(quint32 v) { return find(tables().focus, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForLensStatus(quint32 v) { return find(tables().lens, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForBracketMode(quint32 v) { return find(tables().bracket, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForMirrorLockupStatus(quint32 v) { return find(tables().mirror, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForMirrorLockupStage(quint32 v) { return find(tables().mirrorStage, v); }
std::optional<QString> RVCanonFriendlyConstants::stringForWhiteBalance(quint32 v) { return find(tables().whiteBalance, v); }
// No value for formats without a file type in the table, such as 0x3001, so the caller has to
// choose its own fallback.
std::optional<QString> RVCanonFriendlyConstants::fileExtensionForObjectFormat(quint16 f) { return find(tables().extension, f); }

// Counts distinct codes, not listed suffixes, so a code entered twice shows up as a count that is
// too low. The extension table has no enumerator and cannot be counted this way.
int RVCanonFriendlyConstants::entryCount(Table table) {
    const Tables& t = tables();
    // There is no default label, so compilers that check enum switches can report an enumerator
    // added without a case.
    switch (table) {
    case Table::Property: return int(t.property.size());
    case Table::Event: return int(t.event.size());
    case Table::Operation: return int(t.operation.size());
    case Table::Response: return int(t.response.size());
    case Table::ObjectFormat: return int(t.objectFormat.size());
    case Table::AEMode: return int(t.aeMode.size());
    case Table::EVFDestination: return int(t.evf.size());
    case Table::Aperture: return int(t.aperture.size());
    case Table::ISO: return int(t.iso.size());
    case Table::DriveMode: return int(t.drive.size());
    case Table::ShutterSpeed: return int(t.shutter.size());
    case Table::ExposureCompensation: return int(t.ev.size());
    case Table::LiveViewAFSystem: return int(t.afSystem.size());
    case Table::BatteryPowerLevel: return int(t.battery.size());
    case Table::BatterySelect: return int(t.batterySelect.size());
    case Table::FocusMode: return int(t.focus.size());
    case Table::LensStatus: return int(t.lens.size());
    case Table::BracketMode: return int(t.bracket.size());
    case Table::MirrorLockupStatus: return int(t.mirror.size());
    case Table::MirrorLockupStage: return int(t.mirrorStage.size());
    case Table::WhiteBalance: return int(t.whiteBalance.size());
    }
    // Reached only with a value cast from outside the enumeration.
    return 0;
}

}  // namespace TarnwellCore
