#pragma once
// One line of an Olympus camera's file listing ("get_imglist.cgi"): folder
// path, name, size, FAT attribute bits and the MS-DOS packed date and time,
// read as GMT.

#include <QDateTime>
#include <QString>
#include <optional>

namespace TarnwellCore {

class TWLOlympusFileListingLine {
public:
    static constexpr uint64_t readOnlyAttribute = 0x01;
    static constexpr uint64_t directoryAttribute = 0x10;

    // None unless the line has exactly six comma-separated fields. Numbers
    // are their fields' leading digits (0 when none); an impossible date
    // gives an invalid date.
    static std::optional<TWLOlympusFileListingLine> parse(const QString& line);
    // The MS-DOS packed date and time (low 16 bits of each), as GMT.
    static QDateTime dateFromDOSDateAndTime(uint64_t date, uint64_t time);

    QString parentPath;
    QString name;
    uint64_t size = 0;
    uint64_t attributes = 0;
    QDateTime dateCreated;
    // The parent path with the name appended as a path component.
    QString filePath() const;
    bool isDirectory() const { return attributes & directoryAttribute; }
};

}  // namespace TarnwellCore
