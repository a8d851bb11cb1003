/*
 * Holds the fixed strings exchanged with the camera, grouped as endpoints, parameter keys,
 * parameter values and property names. An endpoint goes into the address and a key with its value
 * into the query, where the request handler writes them as "key=value". The constants are inline,
 * so every source file that includes them shares one definition.
 */
#pragma once
// The words of the Olympus protocol: endpoints, parameters, modes, commands
// and the property names the camera addresses directly.

namespace TarnwellCore {

// Endpoints carry no leading slash, because TWLOlympusService::urlForEndpoint puts one between
// host and endpoint. The service spells this word and the next as literals of its own, so a change
// here does not reach resolveMetadata.
inline constexpr const char TWLOlympusEndpointGetCameraInfo[] = "get_caminfo.cgi";
inline constexpr const char TWLOlympusEndpointGetCommandList[] = "get_commandlist.cgi";
inline constexpr const char TWLOlympusEndpointGetImageList[] = "get_imglist.cgi";
inline constexpr const char TWLOlympusEndpointSwitchCameraMode[] = "switch_cammode.cgi";
inline constexpr const char TWLOlympusEndpointGetThumbnail[] = "get_thumbnail.cgi";
inline constexpr const char TWLOlympusEndpointGetPreview[] = "get_resizeimg.cgi";
inline constexpr const char TWLOlympusEndpointGetUnusedCapacity[] = "get_unusedcapacity.cgi";
inline constexpr const char TWLOlympusEndpointExecuteShutter[] = "exec_shutter.cgi";
inline constexpr const char TWLOlympusEndpointTakeMisc[] = "exec_takemisc.cgi";
inline constexpr const char TWLOlympusEndpointGetConnectionMode[] = "get_connectmode.cgi";
// This name and the next are written "EndPoint" with a capital P, so a case-sensitive search for
// "Endpoint" misses them.
inline constexpr const char TWLOlympusEndPointGetCameraProperty[] = "get_camprop.cgi";
inline constexpr const char TWLOlympusEndPointSetCameraProperty[] = "set_camprop.cgi";
inline constexpr const char TWLOlympusEndpointTakeMotion[] = "exec_takemotion.cgi";
inline constexpr const char TWLOlympusEndpointSetUTCTime[] = "set_utctimediff.cgi";
inline constexpr const char TWLOlympusEndpointPowerOff[] = "exec_pwoff.cgi";
inline constexpr const char TWLOlympusEndpointSetPlayTargetSlot[] = "set_playtargetslot.cgi";
inline constexpr const char TWLOlympusEndpointGetPlayTargetSlot[] = "get_playtargetslot.cgi";
inline constexpr const char TWLOlympusEndpointEraseFile[] = "exec_erase.cgi";

// Keys are sent exactly as written, without encoding or change of case, so the capitals here must
// stay.
inline constexpr const char TWLOlympusPathParameter[] = "DIR";
inline constexpr const char TWLOlympusSizeParameter[] = "size";
inline constexpr const char TWLOlympusCameraModeParameter[] = "mode";
inline constexpr const char TWLOlympusCommandParameter[] = "com";
inline constexpr const char TWLOlympusLiveViewQualityParameter[] = "lvqty";
inline constexpr const char TWLOlympusGetRecordedViewParameter[] = "getrecview";
inline constexpr const char TWLOlympusPortParameter[] = "port";
inline constexpr const char TWLOlympusPropertyNameParameter[] = "propname";
inline constexpr const char TWLOlympusPointParameter[] = "point";
inline constexpr const char TWLOlympusUTCTimeParameter[] = "utctime";
// A value with a plus sign, such as "+0900", leaves the request handler as "diff=%2B0900".
inline constexpr const char TWLOlympusTimeZoneDifferenceParameter[] = "diff";
inline constexpr const char TWLOlympusTargetSlotParameter[] = "targetslot";
// The same two words that TWLOlympusSlotOperationQueue::slotWord returns from its own literals;
// keep both places in step.
inline constexpr const char TWLOlympusSlot1Parameter[] = "1";
inline constexpr const char TWLOlympusSlot2Parameter[] = "2";

// With the key "mode", the word "rec" gives the query "mode=rec". Compare these words whole, since
// "play" is also the beginning of "playmaintenance".
inline constexpr const char TWLOlympusCameraModeStandalone[] = "standalone";
inline constexpr const char TWLOlympusCameraModeRecording[] = "rec";
inline constexpr const char TWLOlympusCameraModeShutter[] = "shutter";
inline constexpr const char TWLOlympusCameraModePlayback[] = "play";
inline constexpr const char TWLOlympusCameraModePlaybackMaintenance[] = "playmaintenance";
inline constexpr const char TWLOlympusShutterHalfPush[] = "1stpush";
inline constexpr const char TWLOlympusShutterHalfRelease[] = "1strelease";
inline constexpr const char TWLOlympusShutterFullPush[] = "2ndpush";
inline constexpr const char TWLOlympusShutterFullRelease[] = "2ndrelease";
// The two combined words name the stages in opposite order: first then second for the push, second
// then first for the release.
inline constexpr const char TWLOlympusShutterHalfAndFullPush[] = "1st2ndpush";
inline constexpr const char TWLOlympusShutterFullAndHalfRelease[] = "2nd1strelease";
inline constexpr const char TWLOlympusCommandStartLiveView[] = "startliveview";
inline constexpr const char TWLOlympusCommandStopLiveView[] = "stopliveview";
inline constexpr const char TWLOlympusCommandAssignAFFrame[] = "assignafframe";
inline constexpr const char TWLOlympusCommandStartTakingPhotos[] = "starttake";
inline constexpr const char TWLOlympusCommandStopTakingPhotos[] = "stoptake";
inline constexpr const char TWLOlympusPropertyGetDescription[] = "desc";
inline constexpr const char TWLOlympusPropertyGetValue[] = "get";
inline constexpr const char TWLOlympusPropertySetValue[] = "set";
// Begins with "desc", itself a word of this group, so a prefix test would take one for the other.
inline constexpr const char TWLOlympusPropertyDescriptionList[] = "desclist";

inline constexpr const char TWLOlympusPropertyNameExposureCompensation[] = "expcomp";
inline constexpr const char TWLOlympusPropertyNameShutterSpeed[] = "shutspeedvalue";
inline constexpr const char TWLOlympusPropertyNameFocalValue[] = "focalvalue";
inline constexpr const char TWLOlympusPropertyNameTouchActiveFrame[] = "touchactiveframe";
// Unlike the names above it is written with capitals, and a case-sensitive comparison with
// "validmediaslot" fails.
inline constexpr const char TWLOlympusPropertyNameValidMediaSlot[] = "ValidMediaSlot";

}  // namespace TarnwellCore
