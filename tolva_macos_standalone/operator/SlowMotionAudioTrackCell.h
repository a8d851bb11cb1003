#pragma once
// One row of the audio tracks screen: a "Play" button, the track's name and,
// on the pad idiom, its creation date and size; a checkmark while selected.
// The row holds the screen weakly. Main thread only.

#include "video/AudioTrack.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace tolva {

class AudioViewController;
class UIClosureButton;

class AudioTrackCell : public QWidget {
    Q_OBJECT
public:
    explicit AudioTrackCell(QWidget* parent = nullptr);

    void configure(const AudioTrack& track, AudioViewController* delegate);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void prepareForReuse();

    QPointer<UIClosureButton> playButton;
    QPointer<QLabel> nameLabel;
    QPointer<QLabel> creationLabel;
    QPointer<QLabel> sizeLabel;
    QPointer<QLabel> checkmark;

private:
    bool selected_ = false;
};

}  // namespace tolva
