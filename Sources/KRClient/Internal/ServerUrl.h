#pragma once
// Checks on server URLs before they are stored.

#include "ZR/UniString.h"

namespace KRC {

// True if the URL carries a user name or password ("https://anna:secret@srv"):
// such a URL would put a secret into every file and line that shows the server.
bool ServerUrlHasUserInfo(const ZR::UniString& url);

}  // namespace KRC
