/*
 * Builds the JSON objects for camera requests; sending them is left to the caller. The specific
 * builders pick a method name and parameters and end in the three-argument
 * buildRequestWithMethodName, which adds the version and the next id. Ids come from one counter
 * shared by the whole process, so a request uses up an id when it is built, even if it is never
 * sent.
 */
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"

#include "TarnwellCore/Sony/TWLSonyAPI.h"

#include <mutex>

namespace TarnwellCore {

namespace {

// The largest signed 32-bit value. Ids run from 1 up to and including this number.
constexpr uint32_t kLargestRequestId = 2147483647;

// value is the last id handed out, or 0 when the next one is to be 1.
struct Counter {
    std::mutex lock;
    uint32_t value = 0;
};

// A function-local static is built on first use, and thread-safely, so requests can be built even
// during start-up of other statics.
Counter& counter() {
    static Counter c;
    return c;
}

QJsonObject empty(const char* method) { return TWLSonyJSONRequestBuilder::buildEmptyRequestWithMethodName(QString::fromLatin1(method)); }

}  // namespace

// Reads and advances the counter under one lock, so two threads do not get the same id.
uint32_t TWLSonyJSONRequestBuilder::consumeRequestId() {
    Counter& c = counter();
    std::lock_guard guard(c.lock);
    const uint32_t next = c.value + 1;
    // Wraps after the largest id: from 2147483646 the call returns 2147483647 and stores 0, and
    // the next call returns 1. Id 0 is never handed out.
    c.value = next < kLargestRequestId ? next : 0;
    return next;
}

// The next id is one above the given value, so 41 leads to 42. A value at or above the limit
// restarts at 1, which keeps the addition in consumeRequestId within range.
void TWLSonyJSONRequestBuilder::setRequestIdCounter(uint32_t value) {
    Counter& c = counter();
    std::lock_guard guard(c.lock);
    c.value = value < kLargestRequestId ? value : 0;
}

QJsonObject TWLSonyJSONRequestBuilder::buildRequestWithMethodName(const QString& method, const QJsonArray& parameters,
                                                                  const QString& version) {
    // The id is widened to qint64 because QJsonValue has no constructor for an unsigned integer,
    // and a plain uint32_t would be ambiguous.
    return QJsonObject{{QString::fromLatin1(TWLSonyAPIRequestMethodKey), method},
                       {QString::fromLatin1(TWLSonyAPIRequestParametersKey), parameters},
                       {QString::fromLatin1(TWLSonyAPIRequestIdentifierKey), qint64(consumeRequestId())},
                       {QString::fromLatin1(TWLSonyAPIRequestVersionKey), version}};
}

// Version "1.0" is the default; methods that need another one call the three-argument form.
QJsonObject TWLSonyJSONRequestBuilder::buildRequestWithMethodName(const QString& method, const QJsonArray& parameters) {
    return buildRequestWithMethodName(method, parameters, QStringLiteral("1.0"));
}

// The parameter key is still written, with an empty array as its value.
QJsonObject TWLSonyJSONRequestBuilder::buildEmptyRequestWithMethodName(const QString& method) {
    return buildRequestWithMethodName(method, QJsonArray());
}

// The date text goes out as given, so its format is up to the caller. Both offsets are in minutes,
// so one hour is 60, and daylight saving travels in its own field.
QJsonObject TWLSonyJSONRequestBuilder::buildSetTimeRequestWithDate(const QString& date, int timeZoneOffsetMinutes,
                                                                   int dstOffsetMinutes) {
    return buildRequestWithMethodName(QStringLiteral("setCurrentTime"),
                                      QJsonArray{QJsonObject{{QStringLiteral("dateTime"), date},
                                                             {QStringLiteral("timeZoneOffsetMinute"), timeZoneOffsetMinutes},
                                                             {QStringLiteral("dstOffsetMinute"), dstOffsetMinutes}}});
}

QJsonObject TWLSonyJSONRequestBuilder::buildGetMethodTypesRequestWithVersions(const QStringList& versions) {
    QJsonArray params;
    for (const QString& v : versions) params.append(v);
    // Keeps the parameter list from going out empty: versions {"1.0", "1.1"} give two entries, and
    // no versions give one.
    if (params.isEmpty()) params.append(QString());
    return buildRequestWithMethodName(QStringLiteral("getMethodTypes"), params);
}

QJsonObject TWLSonyJSONRequestBuilder::buildGetAvailableAPIListRequest() { return empty("getAvailableApiList"); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetApplicationInfoRequest() { return empty("getApplicationInfo"); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetVersionsRequest() { return empty("getVersions"); }
QJsonObject TWLSonyJSONRequestBuilder::buildStartRecModeRequest() { return empty("startRecMode"); }
QJsonObject TWLSonyJSONRequestBuilder::buildStopRecModeRequest() { return empty("stopRecMode"); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetCameraFunctionRequest() { return empty(TWLSonyAPIGetCameraFunction); }

// Only mode 1 selects contents transfer; any other number falls back to remote shooting.
QJsonObject TWLSonyJSONRequestBuilder::buildSetCameraFunctionRequest(unsigned mode) {
    return buildRequestWithMethodName(QString::fromLatin1(TWLSonyAPISetCameraFunction),
                                      QJsonArray{mode == 1 ? QStringLiteral("Contents Transfer") : QStringLiteral("Remote Shooting")});
}

QJsonObject TWLSonyJSONRequestBuilder::buildGetAvailableCameraFunctionRequest() { return empty(TWLSonyAPIGetAvailableCameraFunction); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetSupportedCameraFunctionRequest() { return empty(TWLSonyAPIGetSupportedCameraFunction); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetAvailableLiveViewSizesRequest() { return empty("getAvailableLiveviewSize"); }

// The flag is wrapped in an object, giving the parameters [{"frameInfo": true}] rather than a bare
// [true].
QJsonObject TWLSonyJSONRequestBuilder::buildSetSendLiveViewFrameInfoRequestWithValue(bool value) {
    return buildRequestWithMethodName(QStringLiteral("setLiveviewFrameInfo"), QJsonArray{QJsonObject{{QStringLiteral("frameInfo"), value}}});
}

QJsonObject TWLSonyJSONRequestBuilder::buildStartLiveViewRequest() { return empty("startLiveview"); }

// Here the size is a bare string in the parameter array, and the method name differs from that of
// the plain start request.
QJsonObject TWLSonyJSONRequestBuilder::buildStartLiveViewRequestWithSize(const QString& size) {
    return buildRequestWithMethodName(QString::fromLatin1(TWLSonyAPIStartLiveViewWithSize), QJsonArray{size});
}

QJsonObject TWLSonyJSONRequestBuilder::buildStopLiveViewRequest() { return empty("stopLiveview"); }
QJsonObject TWLSonyJSONRequestBuilder::buildHalfPressShutterRequest() { return empty("actHalfPressShutter"); }
QJsonObject TWLSonyJSONRequestBuilder::buildCancelHalfPressShutterRequest() { return empty(TWLSonyAPICancelHalfPressShutter); }
QJsonObject TWLSonyJSONRequestBuilder::buildTakePictureRequest() { return empty("actTakePicture"); }
QJsonObject TWLSonyJSONRequestBuilder::buildAwaitTakePictureRequest() { return empty("awaitTakePicture"); }
QJsonObject TWLSonyJSONRequestBuilder::buildStartBulbShootingRequest() { return empty(TWLSonyAPIStartBulbShooting); }
QJsonObject TWLSonyJSONRequestBuilder::buildStopBulbShootingRequest() { return empty(TWLSonyAPIStopBulbShooting); }
QJsonObject TWLSonyJSONRequestBuilder::buildStartContinuousShootingRequest() { return empty(TWLSonyAPIStartContShooting); }
QJsonObject TWLSonyJSONRequestBuilder::buildStopContinuousShootingRequest() { return empty(TWLSonyAPIStopContShooting); }

// Sent as two separate numbers, x before y, without clamping or scaling, so the caller must
// already have them in the camera's units.
QJsonObject TWLSonyJSONRequestBuilder::buildTouchAFPositionRequestAtLocation(QPointF location) {
    return buildRequestWithMethodName(QString::fromLatin1(TWLSonyAPISetTouchAFPosition), QJsonArray{location.x(), location.y()});
}

QJsonObject TWLSonyJSONRequestBuilder::buildCancelTouchAFPositionRequest() { return empty("cancelTouchAFPosition"); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetStorageInfoRequest() { return empty(TWLSonyAPIGetStorageInformation); }
QJsonObject TWLSonyJSONRequestBuilder::buildGetSchemeListRequest() { return empty("getSchemeList"); }

QJsonObject TWLSonyJSONRequestBuilder::buildGetSourceListRequestWithScheme(const QString& scheme) {
    return buildRequestWithMethodName(QStringLiteral("getSourceList"), QJsonArray{QJsonObject{{QStringLiteral("scheme"), scheme}}});
}

// Sent with version "1.2" instead of the default. The source is passed on unchanged as the uri.
QJsonObject TWLSonyJSONRequestBuilder::buildGetFlatContentCountRequestForSource(const QString& source) {
    return buildRequestWithMethodName(QStringLiteral("getContentCount"),
                                      QJsonArray{QJsonObject{{QStringLiteral("uri"), source},
                                                             {QStringLiteral("target"), QStringLiteral("all")},
                                                             {QStringLiteral("view"), QStringLiteral("flat")}}},
                                      QStringLiteral("1.2"));
}

// Asks for one page of the list: after startIndex 0 with count 100, the next page starts at 100.
// The sort order is fixed, so that successive pages follow on from each other; neither number is
// checked here.
QJsonObject TWLSonyJSONRequestBuilder::buildGetFlatContentListRequestForSource(const QString& source, qint64 startIndex,
                                                                               qint64 count) {
    return buildRequestWithMethodName(QStringLiteral("getContentList"),
                                      QJsonArray{QJsonObject{{QStringLiteral("uri"), source},
                                                             {QStringLiteral("stIdx"), startIndex},
                                                             {QStringLiteral("cnt"), count},
                                                             {QStringLiteral("view"), QStringLiteral("flat")},
                                                             {QStringLiteral("sort"), QStringLiteral("ascending")}}},
                                      QStringLiteral("1.3"));
}

// The uri field is an array even for one item, so the parameters read [{"uri": [itemURI]}].
QJsonObject TWLSonyJSONRequestBuilder::buildDeleteItemRequestWithItemId(const QString& itemURI) {
    return buildRequestWithMethodName(QStringLiteral("deleteContent"),
                                      QJsonArray{QJsonObject{{QStringLiteral("uri"), QJsonArray{itemURI}}}}, QStringLiteral("1.1"));
}

// The method name is formed by joining, so the property must be spelled as the camera spells it,
// with its capital: "FNumber" gives "getAvailableFNumber".
QJsonObject TWLSonyJSONRequestBuilder::buildGetAvailableValuesRequestForSonyProperty(const QString& property) {
    return buildEmptyRequestWithMethodName(QStringLiteral("getAvailable") + property);
}

QJsonObject TWLSonyJSONRequestBuilder::buildGetValueRequestForSonyProperty(const QString& property) {
    return buildEmptyRequestWithMethodName(QStringLiteral("get") + property);
}

// Chooses between three parameter shapes. The two continuous-shooting settings get an object, an
// array value becomes the parameter list itself, and any other value is wrapped as the single
// entry, so 2 becomes [2].
QJsonObject TWLSonyJSONRequestBuilder::buildSetValueRequest(const QJsonValue& value, const QString& property) {
    QJsonArray params;
    if (property == QLatin1String(TWLSonyPropertyContinuousShootingSpeed) ||
        property == QLatin1String(TWLSonyPropertyContinuousShootingMode)) {
        // The object's key is the property name with its first letter in lower case, as
        // "ExampleName" becomes "exampleName".
        const QString key = property.left(1).toLower() + property.mid(1);
        params.append(QJsonObject{{key, value}});
    } else if (value.isArray()) {
        // Not nested: the value [1, 2] goes out as two parameters, [1, 2], and not as [[1, 2]].
        params = value.toArray();
    } else {
        params.append(value);
    }
    return buildRequestWithMethodName(QStringLiteral("set") + property, params);
}

// With long polling the answer may be held back until there is news, so the request needs a
// time-out that covers the wait; the short form of sendRequest in the HTTP handler allows 10
// seconds. The version is the caller's choice.
QJsonObject TWLSonyJSONRequestBuilder::buildGetEventsRequestWithLongPoll(bool longPoll, const QString& version) {
    return buildRequestWithMethodName(QStringLiteral("getEvent"), QJsonArray{longPoll}, version);
}

}  // namespace TarnwellCore
