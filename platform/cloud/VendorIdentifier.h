#pragma once
// This installation's identifier: made on first use and kept in
// Folders::applicationSupport()/device-id (mode 0600), apart from the
// defaults, so that a sign-out (which clears the defaults) keeps it.

#include <QString>

namespace platform::cloud {

// The identifier in upper-case UUID text without braces; a new one is made
// when the file is missing or unreadable.
QString identifierForVendor();

}  // namespace platform::cloud
