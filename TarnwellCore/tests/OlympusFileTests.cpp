// Lines of an Olympus camera's file listing.

#include "TarnwellCore/Olympus/TWLOlympusFileListingLine.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace TarnwellCore;

// Checks how a camera's comma-separated listing line becomes a path, name, size, attributes and
// UTC creation date, and which malformed lines give no value at all.
TEST(OlympusFileListing, LinesBecomeNamesSizesAndGMTDates) {
    const auto line = TWLOlympusFileListingLine::parse("/DCIM/100OLYMP,P1150001.JPG,5242880,1,23599,27530");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->parentPath, "/DCIM/100OLYMP");
    EXPECT_EQ(line->name, "P1150001.JPG");
    EXPECT_EQ(line->filePath(), "/DCIM/100OLYMP/P1150001.JPG");
    EXPECT_EQ(line->size, 5242880u);
    EXPECT_EQ(line->attributes, 1u);
    EXPECT_FALSE(line->isDirectory());
    // Both numbers are packed bit fields with years counted from 1980: 23599 = 46*512 + 1*32 + 15
    // is 2026-01-15, and 27530 = 13*2048 + 28*32 + 10 is 13:28:20, as seconds are stored halved.
    EXPECT_EQ(line->dateCreated, QDateTime(QDate(2026, 1, 15), QTime(13, 28, 20), QTimeZone::utc()));

    const auto folder = TWLOlympusFileListingLine::parse("/DCIM,100OLYMP,0,16,23599,0");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDirectory());
    EXPECT_EQ(folder->filePath(), "/DCIM/100OLYMP");
    EXPECT_EQ(TWLOlympusFileListingLine::parse("/,DCIM,0,16,0,0")->filePath(), "/DCIM");

    // Six fields are required; the last two lines have five and seven.
    for (const char* bad : {"", "VER_100", "/DCIM,a,1,0,0", "/DCIM,a,1,0,0,0,7"})
        EXPECT_FALSE(TWLOlympusFileListingLine::parse(bad)) << bad;
    // Leading digits count, so 12abc is 12, while zz gives 0; bad numbers do not reject the line.
    const auto odd = TWLOlympusFileListingLine::parse("/DCIM,x.ORF,12abc,zz,0,99999999999999999999999");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->size, 12u);
    EXPECT_EQ(odd->attributes, 0u);
    EXPECT_FALSE(odd->dateCreated.isValid());  // day and month 0
}
