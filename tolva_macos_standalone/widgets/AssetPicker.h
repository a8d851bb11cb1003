#pragma once
// Choosing one picture or movie from the photo library (platform/devices):
// a screen of the library's assets and AssetPicker, which hands the chosen
// item back as JPEG bytes (pictures) or as a private copy of the movie under
// a unique name in the program's temporary folder. Cancelling, an item of
// another kind, or a failed load or copy gives (none, none).

#include "platform/devices/PhotoLibrary.h"
#include "platform/ui/ViewController.h"
#include "support/MimeType.h"

#include <QByteArray>
#include <QListWidget>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

enum class AssetPickerFilter { images, videos, any };

// The library's assets as a grid; a click picks one, "Cancel" picks none.
class PhotoPickerViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit PhotoPickerViewController(AssetPickerFilter filter, QObject* parent = nullptr);
    QString typeName() const override { return QStringLiteral("PhotoPickerViewController"); }
    // Local identifiers of the picked assets (empty when cancelled).
    std::function<void(PhotoPickerViewController*, const QStringList&)> didFinishPicking;
    QListWidget* grid() const { return grid_; }
    void pick(int row);
    void cancel();

protected:
    void loadView() override;

private:
    AssetPickerFilter filter_;
    QListWidget* grid_ = nullptr;
    bool finished_ = false;
};

class AssetPicker : public std::enable_shared_from_this<AssetPicker> {
public:
    struct PickedAsset {
        std::optional<QByteArray> data;
        std::optional<QUrl> url;
        QString assetId;
        MimeType mimeType = MimeType::jpg;
    };
    // The spinner cover to remove (or none) and the result; main thread.
    using Completion = std::function<void(QWidget* spinner, std::optional<PickedAsset>)>;

    Completion completionBlock;
    void present(const std::function<void(platform::ui::ViewController*)>& from, AssetPickerFilter filter,
                 Completion completion);
    void didFinishPicking(PhotoPickerViewController* picker, const QStringList& results);

private:
    void finish(QPointer<QWidget> spinner, std::optional<QString> error, bool movie,
                std::optional<PickedAsset> picked);
};

}  // namespace tolva
