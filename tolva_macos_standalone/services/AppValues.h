#pragma once
// Process-wide values computed once on first use: the program's distribution, keychain group,
// store page and languages, and whether the account may send text messages.

#include "support/BundleInfo.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace tolva {

enum class PrivilegeFlags;

// A test-distribution build: configured with -DTOLVA_TEST_DISTRIBUTION=ON
// (no sandbox receipt exists on this platform).
bool isTestFlightBuild();
// "<distribution> <version> (<build>) - <environment>", with the environment
// of the first use in this run: "App Store 2.5 (812) - production".
const QString& appVersionDescription();
QString versionDescription(bool testFlight, const std::optional<QString>& version, const QString& build,
                           bool staging);
const QString& keychainAccessGroup();
const QString& appStorePageAddress();
// The program's page in the store, opened on its review form.
const QString& appStoreReviewAddress();
// The maker's public web site (its "/terms" and "/privacy" pages).
const QString& makerWebSiteAddress();
// The localisation the program runs in ("en" when it ships no other).
const QString& preferredLocalization();
// The user's first preferred language without its region ("pt" for pt-BR).
std::optional<QString> deviceLanguageCode();
// Reseller uid to the name of its alternate icon and product image.
const QMap<QString, QString>& resellerIconNames();

// The default background of the guest screens ("background-party-darker").
const QImage& partyBackgroundImage();

// Whether the account may send text messages: always with service
// credentials, else unless the flags forbid it.
bool canSendTextMessages(const QList<PrivilegeFlags>& privilegeFlags);

}  // namespace tolva
