/*
 * Lays a picture of the view over it, applies the changes beneath, then fades the picture out and
 * deletes it.
 */
#include "widgets/CrossDissolve.h"

#include "platform/ui/Animation.h"

#include <QLabel>
#include <QPointer>

namespace tolva {

void crossDissolve(QWidget* view, double duration, const std::function<void()>& changes) {
    auto* before = new QLabel(view);
    before->setPixmap(view->grab());
    before->setGeometry(view->rect());
    before->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    before->show();
    before->raise();
    changes();
    // The changes may have added children on top of the picture.
    before->raise();
    // Becomes null if the view is destroyed during the fade and takes the label with it.
    QPointer<QLabel> shown(before);
    platform::ui::animate(duration, 0, platform::ui::Curve::easeInOut, [before] { platform::ui::setAlpha(before, 0); },
                          [shown] { delete shown.data(); });
}

}  // namespace tolva
