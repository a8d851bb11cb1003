#pragma once
// A guest action already done for a guest: e-mail (with the address), text
// message (with the number), print, QR code or share.

#include <QString>

namespace tolva {

struct GuestActionCompleted {
    enum class Kind { email, sms, print, qrCode, airdrop };
    Kind kind = Kind::print;
    QString value;  // the address or number of email and sms

    static GuestActionCompleted email(QString address) { return {Kind::email, std::move(address)}; }
    static GuestActionCompleted sms(QString number) { return {Kind::sms, std::move(number)}; }
    static GuestActionCompleted of(Kind kind) { return {kind, QString()}; }

    bool operator==(const GuestActionCompleted&) const = default;
};

}  // namespace tolva
