#pragma once
// The guest gallery web site of an environment in place of the hosted one:
// the backend service that serves the gallery pages. webSiteURL() answers it
// for the current context.

#include "services/GoogleEnvSwitcher.h"

namespace tolva {

void setGalleryWebSiteURL(GoogleEnvSwitcher::Env env, QUrl address);

}  // namespace tolva
