/*
 * Ties each AppRole to its stored text through one table, so that writing a role and reading it
 * back cannot drift apart.
 */
#include "model/AppRole.h"

namespace tolva {

namespace {
constexpr platform::CaseTextTable<AppRole, 3> kRoles{{
    {AppRole::allInOne, "allInOne"},
    {AppRole::camera, "camera"},
    {AppRole::sharingStation, "sharingStation"},
}};

}  // namespace

QString rawValue(AppRole role) { return platform::textForCase(kRoles, role); }
std::optional<AppRole> fromRawValue(platform::RawTag<AppRole>, const QString& raw) { return platform::caseForText(kRoles, raw); }

}  // namespace tolva
