#pragma once
// The program's folders under the XDG locations, created on first use.

#include <QString>

namespace platform::Folders {

QString applicationSupport();  // $XDG_DATA_HOME/<program>
QString documents();           // applicationSupport()/Documents
QString caches();              // $XDG_CACHE_HOME/<program>
QString config();              // $XDG_CONFIG_HOME/<program>
// The program's private temporary folder (under caches), never /tmp itself.
QString temporary();
// Deletes everything inside the temporary folder.
void clearTemporary();

}  // namespace platform::Folders
