#pragma once
// Keys of image metadata dictionaries, in the layout of ImageIO property
// dictionaries: sub-dictionaries under "{Exif}", "{TIFF}", "{IPTC}" and
// "{MakerCanon}", the orientation at the top level.

#include <QVariantMap>

namespace TarnwellCore::ImagePropertyKeys {

inline constexpr char ExifDictionary[] = "{Exif}";
inline constexpr char TIFFDictionary[] = "{TIFF}";
inline constexpr char IPTCDictionary[] = "{IPTC}";
inline constexpr char MakerCanonDictionary[] = "{MakerCanon}";
inline constexpr char Orientation[] = "Orientation";
inline constexpr char PixelWidth[] = "PixelWidth";
inline constexpr char PixelHeight[] = "PixelHeight";

inline constexpr char TIFFMake[] = "Make";
inline constexpr char TIFFModel[] = "Model";
inline constexpr char TIFFOrientation[] = "Orientation";
inline constexpr char ExifDateTimeOriginal[] = "DateTimeOriginal";
inline constexpr char ExifDateTimeDigitized[] = "DateTimeDigitized";
inline constexpr char ExifLensModel[] = "LensModel";
inline constexpr char ExifISOSpeedRatings[] = "ISOSpeedRatings";
inline constexpr char ExifFocalLength[] = "FocalLength";
inline constexpr char ExifFNumber[] = "FNumber";
inline constexpr char ExifExposureTime[] = "ExposureTime";
inline constexpr char ExifPixelXDimension[] = "PixelXDimension";
inline constexpr char ExifPixelYDimension[] = "PixelYDimension";
inline constexpr char IPTCStarRating[] = "StarRating";
inline constexpr char MakerCanonImageSerialNumber[] = "ImageSerialNumber";

}  // namespace TarnwellCore::ImagePropertyKeys
