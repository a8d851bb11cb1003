/*
 * Turns a thrown exception into a false result and an optional error object; only a
 * TWLCoreException contributes user information, any other exception leaves it empty.
 */
#include "TarnwellCore/Core/TWLCoreBridgingHelpers.h"

#include "TarnwellCore/Core/TWLCoreException.h"
#include "TarnwellCore/Core/TWLError.h"

namespace TarnwellCore {

bool TWLCoreBridgingHelpers::guardForExceptions(const std::function<void()>& block, platform::Error* error) {
    QVariantMap userInfo;
    try {
        block();
        return true;
    } catch (const TWLCoreException& e) {
        userInfo = e.userInfo;
    } catch (...) {
        // Other exceptions carry no user information.
    }
    // Reached only after a throw, so on success the caller's error keeps its earlier content.
    if (error) *error = platform::Error(TWLError::exceptionDomain(), 1, userInfo);
    return false;
}

}  // namespace TarnwellCore
