#pragma once
// One row of the chooser: a checkmark shown while the record is ticked, a
// preview image, the record's title and a detail line. Attract screens and
// sticker sets have an extra first row for "no record". A tap anywhere asks
// the chooser to tick or untick the record; the row changes only when the
// chooser agrees. Main thread only.

#include "model/AttractScreen.h"
#include "model/StickerSet.h"
#include "model/Template.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <variant>

namespace tolva {

class ServiceNetworkAccessManager;
class ChooserViewController;
class UIClosureButton;

class ChooserTableViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 100;
    static constexpr int margin = 10;
    // Preview bodies larger than this are not loaded.
    static constexpr qint64 maxPreviewBytes = 20 * 1024 * 1024;

    explicit ChooserTableViewCell(QWidget* parent = nullptr);

    QPointer<ChooserViewController> vc;
    QPointer<QLabel> iv;
    QPointer<QLabel> selectedImageView;
    QPointer<QLabel> topLabel;
    QPointer<QLabel> bottomLabel;
    std::optional<QString> id;
    bool _selected = false;

    void prepareForReuse();
    // Fills the row for the chooser's row `row`.
    void configure(int row);
    void show(const std::optional<QString>& imageUrl, const QString& title, const QString& detail);
    // The row's tap: asks the chooser for the opposite state.
    void tap();
    // Shows or hides the checkmark.
    void setCheckmarkShown(bool shown);

    // The record's name with its owner's label: "(Public)", the reseller's
    // name or initials, or nothing.
    static QString ownerLabelledName(const QString& name, const QStringList& owners);

    // Asks for a preview of a record that has none yet (server-side image
    // generation); nothing when unset.
    static inline std::function<void(const std::variant<Template, AttractScreen, StickerSet>& record)> generatePreview;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void loadPreview(const QUrl& url);
    QPointer<UIClosureButton> button_;
    ServiceNetworkAccessManager* network_ = nullptr;
    quint64 previewGeneration_ = 0;
};

}  // namespace tolva
