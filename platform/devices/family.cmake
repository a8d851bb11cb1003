# Device-owner authentication through PAM (libpam0g-dev).
find_library(PAM_LIBRARY pam REQUIRED)
list(APPEND PLATFORM_LIBS ${PAM_LIBRARY})
