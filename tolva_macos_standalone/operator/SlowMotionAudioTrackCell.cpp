/*
 * Fills one row with widgets from a track record and switches its look when it is selected.
 * configure() clears the row first, so the same cell can be filled again, and leaves the selected
 * colour in a dynamic property that setSelected() reads later. The click closure of the play
 * button keeps its own copy of the track and a weak pointer to the screen, so it does nothing once
 * the screen is gone.
 */
#include "operator/SlowMotionAudioTrackCell.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "operator/SlowMotionAudioViewController.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/ScreenMetrics.h"
#include "widgets/UIClosureButton.h"

#include <QHBoxLayout>
#include <QLocale>

namespace tolva {

AudioTrackCell::AudioTrackCell(QWidget* parent) : QWidget(parent) {}

// Deleting the layout leaves the widgets alive, as they are children of the cell, so they are
// deleted separately. Only direct children are listed, because each takes its own children with it
// and a recursive list would hold pointers already freed. The QPointer members turn null by
// themselves, while selected_ keeps its value.
void AudioTrackCell::prepareForReuse() {
    delete layout();
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void AudioTrackCell::configure(const AudioTrack& track, AudioViewController* delegate) {
    prepareForReuse();
    const bool pad = platform::ui::ScreenMetrics::isPad();
    // The system blue at 10 % over white, flattened.
    const QColor blue = systemBlue();
    // Moves a channel a tenth of the way from white: 255 stays 255, and 0 gives 229.5, cut to 229.
    const auto mix = [](int white, int value) { return int(white + (value - white) * 0.1); };
    setAttribute(Qt::WA_StyledBackground);
    setProperty("selectedBackground", QColor(mix(255, blue.red()), mix(255, blue.green()), mix(255, blue.blue())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 12, 10, 12);
    row->setSpacing(pad ? 32 : 20);

    auto* play = new UIClosureButton;
    play->setText(localizedString(QStringLiteral("Play")));
    play->setAccessibleName(QStringLiteral("Play"));
    play->setFlat(true);
    play->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:disabled { color: lightgray; }")
                            .arg(accountBrandColor2().name()));
    play->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QPointer<AudioViewController> weak(delegate);
    play->onTouchUpInside = [weak, track](UIClosureButton*) {
        if (weak) weak->play(track);
    };
    row->addWidget(play);
    playButton = play;

    QLabel* name = ViewFactory::makeLabel(track.name, Qt::black, idiomFont(16));
    name->setWordWrap(false);
    // With the size hint ignored, a long name cannot widen the row; the label gets whatever the
    // stretch leaves over.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    nameLabel = name;
    // Off the pad idiom creationLabel and sizeLabel stay null, so test them before use.
    if (pad) {
        const QColor grey(0x78, 0x78, 0x78);
        // The built-in track has no file of the operator's: its record's date
        // (a sort key ahead of now) and size (0) are not shown.
        QLabel* created = ViewFactory::makeLabel(
            track.isDefault ? QString()
                            : formatLocalized(localizedString(QStringLiteral("created %@")),
                                              {track.creationDate.toString(QStringLiteral("yyyy-MM-dd"))}),
            grey, idiomFont(16));
        created->setWordWrap(false);
        created->setMinimumWidth(160);
        row->addWidget(created);
        creationLabel = created;
        QLabel* size = ViewFactory::makeLabel(track.isDefault ? QString() : QLocale().formattedDataSize(track.fileSize), grey,
                                              idiomFont(16));
        size->setWordWrap(false);
        size->setMinimumWidth(80);
        row->addWidget(size);
        sizeLabel = size;
    }
    auto* check = new QLabel(QStringLiteral("\u2713"));
    check->setObjectName(QStringLiteral("checkmark"));
    check->setVisible(selected_);
    row->addWidget(check);
    checkmark = check;
}

void AudioTrackCell::setSelected(bool selected) {
    selected_ = selected;
    if (checkmark) checkmark->setVisible(selected);
    // Before configure() the property is unset and yields an invalid colour, whose name() is
    // black.
    const QColor background = selected ? property("selectedBackground").value<QColor>() : QColor(Qt::white);
    setStyleSheet(QStringLiteral("AudioTrackCell { background: %1; }").arg(background.name()));
}

}  // namespace tolva
