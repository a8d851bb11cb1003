/*
 * Switches logging on and captures stdout for as long as the object lives, then hands back the
 * lines that hold a given text. The first query ends the capture and keeps the text for later
 * ones, so ask only after the tested code has run.
 */
#pragma once
// Captures the lines WLog writes while a test runs.

#include "support/WLog.h"
#include "platform/foundation/Defaults.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace tolva::testing_support {

class LogCapture {
public:
    LogCapture() {
        platform::Defaults::standard().setValue(loggingEnabledKey, true);
        ::testing::internal::CaptureStdout();
    }
    // The captured lines that contain text.
    QStringList linesContaining(const QString& text) {
        if (!done_) {
            out_ = QString::fromStdString(::testing::internal::GetCapturedStdout());
            done_ = true;
            platform::Defaults::standard().setValue(loggingEnabledKey, false);
        }
        QStringList hits;
        for (const QString& line : out_.split('\n'))
            if (line.contains(text)) hits << line;
        return hits;
    }
    ~LogCapture() {
        // Without a query the capture would still hold stdout and logging would stay on after the
        // test.
        if (!done_) linesContaining({});
    }

private:
    QString out_;
    bool done_ = false;
};

}  // namespace tolva::testing_support
