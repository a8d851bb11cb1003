#pragma once
// The guest data-collection form. The form itself (questions, consent text,
// validation) is plainly stood in for: Submit reports the response begun
// when the screen was made, Cancel reports that the guest left.

#include "guest/GuestExperienceDataCollectionDelegate.h"
#include "model/DataCollection.h"
#include "model/DataCollectionResponse.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <optional>
#include <type_traits>

namespace tolva {

class KeyboardScrollHelper;
class TextfieldHandler;

class GuestExperienceDataCollectionViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    // The delegate is held weakly: `delegateObject` is the QObject it is
    // part of (none when it is no QObject), checked before each call.
    GuestExperienceDataCollectionViewController(GuestExperienceDataCollectionDelegate* delegate,
                                                QObject* delegateObject, DataCollection dataCollection);
    // A delegate that is a QObject (a screen) is held weakly through it.
    template <class T>
        requires std::is_base_of_v<QObject, T> && std::is_base_of_v<GuestExperienceDataCollectionDelegate, T>
    GuestExperienceDataCollectionViewController(T* delegate, DataCollection dataCollection)
        : GuestExperienceDataCollectionViewController(static_cast<GuestExperienceDataCollectionDelegate*>(delegate),
                                                      static_cast<QObject*>(delegate), std::move(dataCollection)) {}
    ~GuestExperienceDataCollectionViewController() override;

    GuestExperienceDataCollectionDelegate* delegate() const;
    QPointer<QWidget> mainView, webview, scrollview, contentView, questionStackView, spinner;
    KeyboardScrollHelper* keyboardScrollHelper = nullptr;
    std::optional<double> webviewHeightConstraint;
    std::optional<double> mainViewHeightConstraint;
    TextfieldHandler* textfieldHandler;
    DataCollectionResponse dataCollectionResponse;
    const double viewWidth = 750;
    const double textfieldWidth = 300;
    const double fontSize = 24;
    const double topButtonWidth = 80;
    const double topButtonHorizontalMargin;
    std::optional<QSizeF> _lastContentSize;
    DataCollection dataCollection;

protected:
    void loadView() override;

private:
    GuestExperienceDataCollectionDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool hasDelegateObject_ = false;
};

}  // namespace tolva
