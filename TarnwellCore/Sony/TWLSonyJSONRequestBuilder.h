/*
 * Builds the JSON objects for a camera's actions and queries, one static function for each, so
 * callers need not spell out method names and parameter lists. The functions return the object and
 * take no URL or connection, so sending it and handling the reply are up to the caller. No
 * instance can be made; the state callers share is the id counter.
 */
#pragma once
// The JSON-RPC requests sent to a Sony HTTP camera: "method", "params", "id"
// and "version". Ids come from one process-wide counter: 1 to 2147483647,
// then 1 again. Any thread.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QStringList>
#include <cstdint>

namespace TarnwellCore {

class TWLSonyJSONRequestBuilder {
public:
    TWLSonyJSONRequestBuilder() = delete;

    // After setRequestIdCounter(41) the next id is 42, and after setRequestIdCounter(2147483647)
    // it is 1, so 0 is not handed out.
    static uint32_t consumeRequestId();
    // Puts the counter at `value` so that the next id is value + 1 (wrapping as above).
    static void setRequestIdCounter(uint32_t value);

    // Here the caller states the version. The overload below has no such argument, so a call that
    // depends on a certain API version belongs here.
    static QJsonObject buildRequestWithMethodName(const QString& method, const QJsonArray& parameters, const QString& version);
    static QJsonObject buildRequestWithMethodName(const QString& method, const QJsonArray& parameters);
    static QJsonObject buildEmptyRequestWithMethodName(const QString& method);

    // The date is passed as finished text. The two offsets are separate and both in minutes, so
    // one hour of daylight saving is 60, not 1.
    static QJsonObject buildSetTimeRequestWithDate(const QString& date, int timeZoneOffsetMinutes, int dstOffsetMinutes);
    static QJsonObject buildGetMethodTypesRequestWithVersions(const QStringList& versions);
    static QJsonObject buildGetAvailableAPIListRequest();
    static QJsonObject buildGetApplicationInfoRequest();
    static QJsonObject buildGetVersionsRequest();
    static QJsonObject buildStartRecModeRequest();
    static QJsonObject buildStopRecModeRequest();
    static QJsonObject buildGetCameraFunctionRequest();
    // "Contents Transfer" for mode 1, "Remote Shooting" for any other.
    static QJsonObject buildSetCameraFunctionRequest(unsigned mode);
    static QJsonObject buildGetAvailableCameraFunctionRequest();
    static QJsonObject buildGetSupportedCameraFunctionRequest();
    static QJsonObject buildGetAvailableLiveViewSizesRequest();
    static QJsonObject buildSetSendLiveViewFrameInfoRequestWithValue(bool value);
    static QJsonObject buildStartLiveViewRequest();
    static QJsonObject buildStartLiveViewRequestWithSize(const QString& size);
    static QJsonObject buildStopLiveViewRequest();
    static QJsonObject buildHalfPressShutterRequest();
    static QJsonObject buildCancelHalfPressShutterRequest();
    static QJsonObject buildTakePictureRequest();
    static QJsonObject buildAwaitTakePictureRequest();
    static QJsonObject buildStartBulbShootingRequest();
    static QJsonObject buildStopBulbShootingRequest();
    static QJsonObject buildStartContinuousShootingRequest();
    static QJsonObject buildStopContinuousShootingRequest();
    static QJsonObject buildTouchAFPositionRequestAtLocation(QPointF location);
    static QJsonObject buildCancelTouchAFPositionRequest();
    static QJsonObject buildGetStorageInfoRequest();
    static QJsonObject buildGetSchemeListRequest();
    static QJsonObject buildGetSourceListRequestWithScheme(const QString& scheme);
    static QJsonObject buildGetFlatContentCountRequestForSource(const QString& source);
    static QJsonObject buildGetFlatContentListRequestForSource(const QString& source, qint64 startIndex, qint64 count);
    static QJsonObject buildDeleteItemRequestWithItemId(const QString& itemURI);
    static QJsonObject buildGetAvailableValuesRequestForSonyProperty(const QString& property);
    static QJsonObject buildGetValueRequestForSonyProperty(const QString& property);
    // The value comes first and the property name second. QJsonValue converts implicitly from
    // QString, so with a text value swapped arguments still compile.
    static QJsonObject buildSetValueRequest(const QJsonValue& value, const QString& property);
    // A long poll may be held open until there is something to report, so the caller's timeout has
    // to allow for it.
    static QJsonObject buildGetEventsRequestWithLongPoll(bool longPoll, const QString& version);
};

}  // namespace TarnwellCore
