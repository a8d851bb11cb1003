#pragma once
// The stored action that asks the gallery service to send one guest
// session's link by e-mail, text message or both, and on success records
// each contact in the event's "guests" collection. Its stored form is its
// input alone. The request carries the action's uuid as "Idempotency-Key",
// so that a replay after a kill sends once.

#include "Actions/Core/Action.h"
#include "Actions/Core/ActionKeyStruct.h"
#include "model/SMSFailureReason.h"
#include "platform/foundation/RawValue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

namespace platform::cloud {
class CloudApp;
}

namespace tolva {

QString rawValue(SMSFailureReason reason);
std::optional<SMSFailureReason> fromRawValue(platform::RawTag<SMSFailureReason>, const QString& raw);

}  // namespace tolva

namespace Actions {

namespace ActionInput {
struct BrismereSendV2 {
    static constexpr Action::Types kind{64};

    int version = 1;  // written; read back as 1 whatever is stored
    Action::Types type = kind;
    QString eventId;
    QString tenantId;
    QString galleryId;
    std::optional<QString> sessionId;
    QString guestSessionUuid;  // or "remoteSessionDontUseThisValue"
    std::optional<QStringList> email;
    std::optional<QString> phoneNumber;

    QJsonObject toJson() const;
    static std::optional<BrismereSendV2> fromJson(const QJsonObject& o);
};
static_assert(ActionKeyedStruct<BrismereSendV2>);
}  // namespace ActionInput

namespace ActionOutput {
struct BrismereSendV2 {
    Action::Types type = ActionInput::BrismereSendV2::kind;
    Action::ActionResult result = Action::ActionResult::failureNotFinal;

    QJsonObject toJson() const;
    static std::optional<BrismereSendV2> fromJson(const QJsonObject& o);
};
static_assert(ActionKeyedStruct<BrismereSendV2> && ActionResultStruct<BrismereSendV2>);
}  // namespace ActionOutput

}  // namespace Actions

namespace tolva {

// The gallery service's answer to a send.
struct BrismereSendResponse {
    std::optional<QStringList> emailContent;  // "emailContent": {"to": [...]}
    std::optional<QString> smsContent;        // "smsContent": {"to": "..."}
    std::optional<QString> sessionId;
    std::optional<SMSFailureReason> smsFailureReason;

    static QString typeName() { return QStringLiteral("BrismereSendResponse"); }
    // An unknown "smsFailureReason" or a content object without "to" makes
    // the whole reply undecodable.
    static std::optional<BrismereSendResponse> decode(const QJsonDocument& doc, QString* why = nullptr);
    QJsonObject encode() const;
};

class BrismereSendV2 : public Actions::Action {
public:
    using Input = Actions::ActionInput::BrismereSendV2;
    using Output = Actions::ActionOutput::BrismereSendV2;
    using AlertBlock = std::function<void(SMSFailureReason reason, const QString& phoneNumber)>;

    BrismereSendV2(Input input, const QUuid& uuid);

    const Input& input() const { return input_; }
    Output output() const;
    // Called at most once per run, when the text message was refused.
    void setShowAlertBlock(AlertBlock block);

    Types type() const override { return Input::kind; }
    InternetRequirement internetRequired() const override { return InternetRequirement::internetRequiredOfflineable; }
    ActionResult result() const override { return output().result; }
    std::optional<QString> filenamePrefix() const override { return QStringLiteral("002|"); }
    QJsonValue encode() const override { return input_.toJson(); }
    bool canStart() const override;
    void run() override;

private:
    void finish(ActionResult result);

    const Input input_;
    std::shared_ptr<platform::cloud::CloudApp> app_;
    mutable std::mutex mutex_;
    Output output_;
    AlertBlock showAlertBlock_;
};

}  // namespace tolva
