#pragma once
// The guest data-collection form: the event's consent text above its
// questions on a white card, with a back arrow and two forward arrows.
// Forward checks the answers (the first failing one turns red and takes the
// focus) and hands the filtered response to the delegate; back reports that
// the guest left. The consent text is shown as static HTML: no scripts run
// and no resource is fetched; a tapped http or https link opens in the
// in-app web page over the form.

#include "guest/GuestExperienceDataCollectionDelegate.h"
#include "model/DataCollection.h"
#include "model/DataCollectionResponse.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <type_traits>

class QDateEdit;
class QLineEdit;
class QTextBrowser;
class QVBoxLayout;

namespace tolva {

class InsetScrollArea;
class KeyboardScrollHelper;
class RoundedButton;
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
    QString typeName() const override { return QStringLiteral("GuestExperienceDataCollectionViewController"); }

    GuestExperienceDataCollectionDelegate* delegate() const;
    QPointer<QWidget> mainView;
    QPointer<QTextBrowser> webview;
    QPointer<InsetScrollArea> scrollview;
    QPointer<QWidget> contentView;
    QPointer<QWidget> questionStackView;
    QPointer<QWidget> spinner;
    KeyboardScrollHelper* keyboardScrollHelper = nullptr;
    // The consent text's measured height; the card's wanted height.
    std::optional<double> webviewHeightConstraint;
    std::optional<double> mainViewHeightConstraint;
    // Whether the content's size is being followed.
    bool observer = false;
    TextfieldHandler* textfieldHandler;
    DataCollectionResponse dataCollectionResponse;
    const double viewWidth = 750;
    const double textfieldWidth = 300;
    const double fontSize = 24;
    const double topButtonWidth = 80;
    const double topButtonHorizontalMargin;
    std::optional<QSizeF> _lastContentSize;
    DataCollection dataCollection;

    // Always over the current context, whatever is assigned.
    platform::ui::PresentationStyle presentationStyle() const override {
        return platform::ui::PresentationStyle::overCurrentContext;
    }

    QPointer<RoundedButton> backButton;
    QPointer<RoundedButton> topSubmitButton;
    QPointer<RoundedButton> lowerSubmitButton;

    RoundedButton* makeSubmitButton();
    void updateMainViewHeightConstraint(const QSizeF& contentSize);
    void startObservingContentViewSize();
    void submitPressed();
    // The consent page finished loading.
    void webViewDidFinish();
    // Whether the consent view may follow a navigation; every other one is
    // cancelled, and an http or https address opens in the in-app web page.
    bool decidePolicyFor(const QUrl& url);

    // The question rows, their answers and the check.
    QList<QWidget*> buildQuestionViews();
    void makeQuestionView(const DataCollectionQuestion& question, const DataCollectionQuestion* nextQuestion,
                          QVBoxLayout* stackView, int index);
    void handleDatePicked(QDateEdit* sender);
    std::optional<int> firstInvalidResponseIndex() const;
    // The row's answer control (checkbox, field or segments), by index.
    QWidget* answerControl(int index) const;
    // The date wheel of a date question's field.
    QDateEdit* datePicker(int index) const;

    static inline const QString consentHead = QStringLiteral(
        "        <html>\n        <head><meta name=\"viewport\" content=\"width=device-width, shrink-to-fit=YES\" "
        "initial-scale=\"1.0\" maximum-scale=\"1.0\" minimum-scale=\"1.0\" user-scalable=\"no\" /></head>\n"
        "        <body style=\"max-width: 100%\">");
    static inline const QString consentTail = QStringLiteral("        </body></html>");

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutCard();
    void resetHighlights();
    void highlight(int index);
    void recordAnswer(int index, std::optional<QString> answer);
    void recordTextAnswer(int index, QLineEdit* field);
    std::vector<std::shared_ptr<DataCollectionAnswer>> filteredResponses() const;

    GuestExperienceDataCollectionDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool hasDelegateObject_ = false;
};

}  // namespace tolva
