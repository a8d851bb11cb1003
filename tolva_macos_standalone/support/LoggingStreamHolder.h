#pragma once
// The log file of this process: opened on the first line logged while logging
// is on, closed by a reset. Also the source of the log's document preview.

#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

namespace tolva {

class LoggingStreamHolder {
public:
    // An open log file; every write is synchronised to disk.
    struct LogOutputStream {
        int handle = -1;
        void write(const QByteArray& bytes) const;
    };

    static LoggingStreamHolder& shared();

    // Preview data source: one item (the file) once it is open in this process.
    int numberOfPreviewItems() const;
    std::optional<QUrl> previewItem(int index) const;

    // Opens the file when needed and writes the line (stdout and file).
    void write(const QString& line);
    // Closes and deletes the file.
    void reset();

    LoggingStreamHolder(const LoggingStreamHolder&) = delete;
    LoggingStreamHolder& operator=(const LoggingStreamHolder&) = delete;

private:
    LoggingStreamHolder() = default;
    void openLocked();

    // One lock serialises opening, resetting and every line, so two first
    // calls never open the file twice and lines never interleave.
    mutable std::mutex mutex_;
    std::optional<LogOutputStream> wlogStream_;
    std::optional<QUrl> url_;
};

}  // namespace tolva
