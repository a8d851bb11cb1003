#pragma once
// The program's bundle information (identifier, version, build), read once
// from its embedded resources.

#include <QString>
#include <optional>

namespace tolva {

// Registers the program's embedded resources (bundle information, strings).
void ensureProgramResources();

// The bundle's "CFBundleVersion"; stops the program when missing.
const QString& appBuildString();
// appBuildString() as a whole decimal number.
std::optional<qint64> appBuildNumber();
// A signed decimal integer with no other characters that fits 64 bits.
std::optional<qint64> parseBuildNumber(const QString& text);
// The bundle's "CFBundleShortVersionString", if it is text.
const std::optional<QString>& appVersionString();
// The bundle's "CFBundleIdentifier"; stops the program when missing.
const QString& bundleIdentifier();

}  // namespace tolva
