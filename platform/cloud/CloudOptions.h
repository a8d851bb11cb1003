#pragma once
// The settings of one backend app, read from its configuration file: an XML
// property list whose top-level dict holds text values:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <plist version="1.0">
//   <dict>
//     <key>PROJECT_ID</key>     <string>tolva-events-prod</string>   required
//     <key>APP_ID</key>         <string>1:1234:linux:abcd</string>   required
//     <key>API_KEY</key>        <string>...</string>                 optional
//     <key>STORAGE_BUCKET</key> <string>...</string>                 optional
//     <key>BUNDLE_ID</key>      <string>...</string>                 optional
//     <key>SERVICE_ADDRESS</key><string>https://host:port</string>   optional
//   </dict>
//   </plist>
//
// PROJECT_ID is 1 to 63 of a-z, 0-9 and '-', starting with a letter or
// digit; it names the app's database file. SERVICE_ADDRESS names a backend
// service on the network that holds the app's documents and accounts
// (https, or http on a loopback address); without it they are this
// machine's. Other keys are ignored.

#include <QString>

namespace platform::cloud {

struct CloudOptions {
    QString projectID;
    QString appID;
    QString apiKey;
    QString storageBucket;
    QString bundleID;
    QString serviceAddress;

    // Throws ConfigurationError when the file is missing, malformed, lacks
    // a required key or holds an invalid PROJECT_ID.
    static CloudOptions fromFile(const QString& path);
    // Throws ConfigurationError when a required field is missing or invalid.
    void validate() const;

    bool operator==(const CloudOptions&) const = default;
};

}  // namespace platform::cloud
