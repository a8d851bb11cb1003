/*
 * Exercises start-up, logging, string tables and the exception guard through their static calls
 * and free functions. The log level, the loggers and the string tables belong to the process, so
 * what one test sets is still there for the next. Tests therefore set the level they need first,
 * and the two made-up tables have different names.
 */
#include "CoreTestPrinters.h"
#include "TarnwellCore/Core/TWLCoreBootstrap.h"
#include "TarnwellCore/Core/TWLCoreBridgingHelpers.h"
#include "TarnwellCore/Core/TWLCoreException.h"
#include "TarnwellCore/Core/TWLCoreLocalizedString.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <mutex>

using namespace TarnwellCore;

namespace {

// The observer keeps a pointer to this object, so the destructor has to unregister it before the
// members go. The mutex member also makes the struct uncopyable, which keeps that pointer valid.
struct LogCapture {
    std::mutex lock;
    QStringList lines;
    int token;
    LogCapture() {
        token = TWLLog::addObserver([this](TWLLogFlag, const QString& line) {
            std::lock_guard<std::mutex> guard(lock);
            lines << line;
        });
    }
    ~LogCapture() { TWLLog::removeObserver(token); }
};

TEST(CoreLibrary, StartUpRunsOnceWithConsoleLoggerAtWarningLevel) {
    // Verbose differs from the Warning expected below, so the check shows that start-up set the
    // level. This needs a process in which the core has not been started yet.
    TWLLog::setLevel(TWLLogLevel::Verbose);
    TWLCoreBootstrap::initialize();
    EXPECT_TRUE(TWLCoreBootstrap::isInitialized());
    EXPECT_TRUE(TWLLog::hasConsoleLogger());
    EXPECT_EQ(TWLLog::level(), TWLLogLevel::Warning);

    // A second start-up changes nothing, not even a level set since.
    TWLLog::setLevel(TWLLogLevel::Info);
    TWLCoreBootstrap::initialize();
    EXPECT_EQ(TWLLog::level(), TWLLogLevel::Info);
    TWLLog::setLevel(TWLLogLevel::Warning);
}

TEST(CoreLibrary, LogLinesCarryTheSourceNameAndPassTextVerbatim) {
    TWLLog::setLevel(TWLLogLevel::Warning);
    LogCapture capture;
    TWL_LOG_ERROR(QStringLiteral("camera said %s {} %@"));
    TWL_LOG_WARNING(QStringLiteral("warned"));
    TWL_LOG_INFO(QStringLiteral("not at this level"));
    TWL_LOG_VERBOSE(QStringLiteral("nor this"));
    // At Warning, the info and verbose lines do not reach observers. The %s, {} and %@ come
    // through unexpanded.
    EXPECT_EQ(capture.lines, (QStringList{"CoreLibraryTests: camera said %s {} %@", "CoreLibraryTests: warned"}));
    EXPECT_EQ(TWLLog::sourceName("Discovery/TWLCameraDiscovery.cpp"), "TWLCameraDiscovery");
}

TEST(CoreLibrary, LocalizedStringsFallBackToTheKey) {
    TWLCoreRegisterStringsTable("CoreTestTable", {{"Known", "A text"}});
    EXPECT_EQ(TWLCoreLocalizedString("Known", "CoreTestTable"), "A text");
    EXPECT_EQ(TWLCoreLocalizedString("Missing", "CoreTestTable"), "Missing");
    EXPECT_EQ(TWLCoreLocalizedString("Known", "NoSuchTable"), "Known");
}

TEST(CoreLibrary, RegisteredTextsNeverReplaceATablesOwn) {
    // The resource's text stays, whichever comes first.
    TWLCoreRegisterStringsTable("UniversalProperties", {{"TWLPropertyIdentifierLiveViewZoomLevel", "Live View Zoom"}});
    EXPECT_EQ(TWLCoreLocalizedString("TWLPropertyIdentifierLiveViewZoomLevel", "UniversalProperties"), "Live view zoom");
    TWLCoreRegisterStringsTable("CoreTestTableKept", {{"Known", "First"}});
    TWLCoreRegisterStringsTable("CoreTestTableKept", {{"Known", "Second"}, {"Added", "Added"}});
    // Merging goes key by key: Known keeps its first text while Added, new in the second call, is
    // taken.
    EXPECT_EQ(TWLCoreLocalizedString("Known", "CoreTestTableKept"), "First");
    EXPECT_EQ(TWLCoreLocalizedString("Added", "CoreTestTableKept"), "Added");
}

TEST(CoreLibrary, ExceptionsNeverPassTheGuard) {
    platform::Error error;
    EXPECT_TRUE(TWLCoreBridgingHelpers::guardForExceptions([] {}, &error));

    EXPECT_FALSE(TWLCoreBridgingHelpers::guardForExceptions(
        [] { throw TWLCoreException("SocketException", "bad socket", {{"port", 15740}}); }, &error));
    EXPECT_EQ(error.domain, TWLError::exceptionDomain());
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.userInfo.value("port").toInt(), 15740);

    EXPECT_FALSE(TWLCoreBridgingHelpers::guardForExceptions([] { throw std::runtime_error("plain"); }, &error));
    // The error object is reused, so an empty userInfo shows that the port of the previous failure
    // was cleared.
    EXPECT_TRUE(error.userInfo.isEmpty());
    // An int is no std::exception and there is no error to fill, yet the guard still reports
    // failure.
    EXPECT_FALSE(TWLCoreBridgingHelpers::guardForExceptions([] { throw 42; }, nullptr));
}

}  // namespace
