#pragma once
// The stored action that brings one medium of a guest session into the
// web gallery: an upload token for the gallery, the file into the gallery
// backend's object storage with metadata that describes it, then the
// announcement to the gallery service, which answers with the guest's
// session address. The announcement carries the action's uuid as its
// "Idempotency-Key", so that a replay after a kill is applied once.

#include "Actions/Core/Action.h"
#include "Actions/Core/ActionKeyStruct.h"
#include "guestsession/GuestSessionActions.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::cloud {
class CloudApp;
class StorageTask;
struct StorageMetadata;
}  // namespace platform::cloud

namespace Actions {

namespace ActionInput {
// The stored form of the session's upload request.
struct BrismereUploadV2 : tolva::UploadRequest {
    static constexpr Action::Types kind{32};

    int version = 1;  // neither written nor read
    Action::Types type = kind;

    BrismereUploadV2() = default;
    explicit BrismereUploadV2(const tolva::UploadRequest& request) : tolva::UploadRequest(request) {}

    QJsonObject toJson() const;
    // Required keys strictly, optional ones leniently.
    static std::optional<BrismereUploadV2> fromJson(const QJsonObject& o);
};
static_assert(ActionKeyedStruct<BrismereUploadV2>);
}  // namespace ActionInput

namespace ActionOutput {
struct BrismereUploadV2 {
    Action::Types type = ActionInput::BrismereUploadV2::kind;
    Action::ActionResult result = Action::ActionResult::failureNotFinal;
    std::optional<QString> sessionId;
    std::optional<QString> sessionUrl;
    std::optional<QString> tenantId;
    std::optional<QString> galleryId;
    std::optional<QString> mediaId;

    QJsonObject toJson() const;
    static std::optional<BrismereUploadV2> fromJson(const QJsonObject& o);
};
static_assert(ActionKeyedStruct<BrismereUploadV2> && ActionResultStruct<BrismereUploadV2>);
}  // namespace ActionOutput

}  // namespace Actions

namespace tolva {

class BrismereUploadV2 : public Actions::Action {
public:
    using Input = Actions::ActionInput::BrismereUploadV2;
    using Output = Actions::ActionOutput::BrismereUploadV2;

    // Posted when the storage upload starts; user information "uploadTask".
    static inline const QString fileUploadTaskAvailable = QStringLiteral("guest-session.file-upload-task-available");

    // Copies the file into the action data folder under the uuid; none
    // when that fails (for example because the copy exists).
    static std::shared_ptr<BrismereUploadV2> make(const Input& input, const QString& fileUrl, const QUuid& uuid);
    BrismereUploadV2(Input input, std::optional<Output> output, const QUuid& uuid);

    const Input& input() const { return input_; }
    Output output() const;
    // Called once when the gallery service has answered with all five values.
    void setSessionUrlReadyBlock(std::function<void(const Output&)> block);
    std::shared_ptr<platform::cloud::StorageTask> uploadTask() const;

    // "<tenantId>/<galleryId>/<file name>.<extension>"
    QString storagePath() const;
    // The object's custom metadata, in the order it is entered.
    QList<QPair<QString, QString>> customMetadata(const QString& uploadToken) const;
    // Spaces become "_", then only letters, marks, digits, "-" and "_"
    // stay; the last 100 characters are kept.
    static QString cleaned(const QString& text);
    // The report of a failed storage upload, sent to the gallery service:
    // initial values ("none", "n/a") without an error, else the error's
    // code, domain and messages, with those of its underlying errors.
    QVariantMap failedUploadReport(const std::optional<platform::Error>& error) const;

    Types type() const override { return Input::kind; }
    InternetRequirement internetRequired() const override { return InternetRequirement::internetRequiredOfflineable; }
    ActionResult result() const override;
    std::optional<QString> filenamePrefix() const override { return QStringLiteral("001|"); }
    QJsonValue encode() const override;
    bool canStart() const override;
    void run() override;

private:
    void putFile(const QString& dataFile, const QString& token);
    void storageFinished(const std::optional<platform::cloud::StorageMetadata>& metadata, const std::optional<platform::Error>& error);
    void callUpload();
    void finish(ActionResult result);

    const Input input_;
    std::shared_ptr<platform::cloud::CloudApp> app_;
    mutable std::mutex mutex_;
    Output output_;
    std::function<void(const Output&)> sessionUrlReadyBlock_;
    std::weak_ptr<platform::cloud::StorageTask> uploadTask_;
};

}  // namespace tolva
