/*
 * Builds the form a guest fills in before going on: a consent text, one row per question, and
 * submit and back buttons on a dimmed backdrop. The card stays hidden behind a spinner until the
 * consent text has been laid out and measured, then takes the height of its content. Answers flow
 * from the controls through recordAnswer, recordTextAnswer and handleDatePicked into
 * dataCollectionResponse.responses. The position of an entry there, the tag of its row and the tag
 * of its control are the same number, and validation and highlighting rely on that. Submitting
 * ends the current edit, validates, filters the answers and hands the response to the delegate;
 * cancelling only notifies the delegate. Both then dismiss the screen if it is still presented.
 */
#include "guest/GuestExperienceDataCollectionViewController.h"

#include "Actions/Core/DateFormatter.h"
#include "widgets/StyleHelpers.h"
#include "guest/PhoneNumberInputView.h"
#include "guest/PhoneNumberTextField.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/InputViews.h"
#include "platform/ui/ScreenMetrics.h"
#include "support/AssetImages.h"
#include "support/EmailAddressPattern.h"
#include "support/WLog.h"
#include "widgets/NavigationController.h"
#include "widgets/Checkbox.h"
#include "widgets/KeyboardHelpers.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/WebPageScreen.h"

#include <QApplication>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

// Labels carry this tag while the answer control in the same row carries the question's index,
// which is how a search by index passes over the label.
constexpr int labelTag = 99;
const char* const tagProperty = "tag";

void setTag(QWidget* view, int tag) { view->setProperty(tagProperty, tag); }
// An object that was never tagged gives no value instead of 0, because 0 is the tag of the first
// question.
std::optional<int> tagOf(const QObject* view) {
    const QVariant v = view->property(tagProperty);
    return v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
}

// The first direct child of `parent` with `tag`, in creation order.
QWidget* firstChildWithTag(const QWidget* parent, int tag) {
    if (!parent) return nullptr;
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && tagOf(w) == tag) return w;
    return nullptr;
}

bool pad() { return ScreenMetrics::isPad(); }
double padOr(double padValue, double other) { return pad() ? padValue : other; }
double sideP() { return padOr(40, 24); }

QColor grey() { return surfaceColors().grey178; }
QColor red() { return surfaceColors().red; }

// Shows a border on an answer control; kept as properties for its readers.
void setBorder(QWidget* control, const QColor& colour, int width) {
    control->setProperty("borderColor", colour);
    control->setProperty("borderWidth", width);
    // Text fields get corners of 8 px, the other bordered controls 12 px.
    const bool field = qobject_cast<QLineEdit*>(control) != nullptr;
    // Lets a control that is a plain QWidget subclass paint the background and border of its style
    // sheet.
    control->setAttribute(Qt::WA_StyledBackground, true);
    // The selector is the control's object name, so the name has to be set before the first call.
    // It also keeps the border off the control's child widgets. Each call replaces the whole style
    // sheet, so a later call undoes an earlier highlight.
    control->setStyleSheet(QStringLiteral("#%1 { border: %2px solid %3; border-radius: %4px; background: white; }")
                               .arg(control->objectName())
                               .arg(width)
                               .arg(colour.name())
                               .arg(field ? 8 : 12));
}

// The colours are plain fields that trigger no repaint when assigned, hence the explicit update.
void colourCheckbox(Checkbox* box, const QColor& colour) {
    box->tintColor = colour;
    box->checkmarkColor = colour;
    box->checkedBorderColor = colour;
    box->update();
}

// Returns a label without a parent; the caller puts it in a row. The vertical size policy treats
// the wrapped text's size hint as a minimum, so a layout does not squeeze the text.
QLabel* questionLabel(const QString& text, const QColor& colour, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setTag(label, labelTag);
    return label;
}

// Gives a null image when the asset is missing, which arrowButton takes as "no icon". The side is
// rounded and kept at 1 pixel or more, so scaling never gets a zero size.
QImage tintedArrow(double side, const QColor& colour, bool mirrored) {
    const QImage source = assetImage(QStringLiteral("icon-arrow-back"));
    if (source.isNull()) return {};
    const int s = std::max(1, int(std::lround(side)));
    QImage image = source.scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn keeps the alpha of the arrow and replaces its colour, so the fill shows only where
    // the arrow was drawn. This needs the alpha format chosen in the conversion above.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    return mirrored ? image.mirrored(true, false) : image;
}

// The asset points back, so a forward arrow is the same picture mirrored. The icon's side is the
// button height less 20, which leaves 10 above and below it.
RoundedButton* arrowButton(const QColor& fill, const QColor& arrow, bool forward, QWidget* parent) {
    auto* button = new RoundedButton(fill, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12, true, std::nullopt, parent);
    const double h = RoundedButton::defaultHeight();
    const QImage image = tintedArrow(h - 20, arrow, forward);
    if (!image.isNull()) {
        button->setIcon(QIcon(QPixmap::fromImage(image)));
        button->setIconSize(image.size());
    }
    button->setContentsMargins(0, 0, 0, 0);
    return button;
}

// Static HTML only: no script runs and nothing is fetched for it (images,
// style sheets), neither from the network nor from local files.
class ConsentBrowser : public QTextBrowser {
public:
    explicit ConsentBrowser(QWidget* parent) : QTextBrowser(parent) {
        // With link opening off, a click only emits anchorClicked, and the screen decides in
        // decidePolicyFor what happens.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        // The browser is later fixed to the full height of its text, so the scroll area around it
        // does the scrolling and no bars are needed here.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

namespace {
// The creation date is the moment the screen is constructed, not the moment of submitting, and it
// comes from the shared platform clock.
DataCollectionResponse newResponse() {
    DataCollectionResponse response;
    response.createdDate = Actions::ISO8601Formatter().string(platform::Clock::shared().currentDate());
    return response;
}
}  // namespace

GuestExperienceDataCollectionViewController::GuestExperienceDataCollectionViewController(
    GuestExperienceDataCollectionDelegate* delegate, QObject* delegateObject, DataCollection collection)
    : textfieldHandler(new TextfieldHandler(this)),
      dataCollectionResponse(newResponse()),
      topButtonHorizontalMargin(ScreenMetrics::isPad() ? 20 : 8),
      dataCollection(std::move(collection)) {
    WLog(QStringLiteral("GuestExperienceDataCollectionVC: init"));
    delegate_ = delegate;
    delegateObject_ = delegateObject;
    // A QPointer that was never set looks the same as one whose object has died. This flag keeps
    // the two cases apart for delegate().
    hasDelegateObject_ = delegateObject != nullptr;
}

GuestExperienceDataCollectionViewController::~GuestExperienceDataCollectionViewController() {
    WLog(QStringLiteral("GuestExperienceDataCollectionVC: DEINIT"));
}

// The delegate is a plain interface pointer, so its lifetime is followed through the accompanying
// QObject: once that is destroyed the result is null. When no object was given the raw pointer is
// returned as it stands, and the caller of the constructor must keep the delegate alive.
GuestExperienceDataCollectionDelegate* GuestExperienceDataCollectionViewController::delegate() const {
    if (hasDelegateObject_ && !delegateObject_) return nullptr;
    return delegate_;
}

void GuestExperienceDataCollectionViewController::loadView() {
    auto* v = new QWidget;
    v->setObjectName(QStringLiteral("dataCollection"));
    // An alpha of 128 out of 255 dims what lies behind the form by about half.
    v->setStyleSheet(QStringLiteral("#dataCollection { background: rgba(0, 0, 0, 128); }"));
    setView(v);
}

// Used twice, for the button at the top and the one below the questions, so both run the same
// submitPressed. The button comes back without a parent, and the caller must add it to a widget or
// layout.
RoundedButton* GuestExperienceDataCollectionViewController::makeSubmitButton() {
    auto* button = arrowButton(brandColor1(), Qt::white, true, nullptr);
    button->setObjectName(QStringLiteral("submitButton"));
    button->setMinimumWidth(int(topButtonWidth));
    QPointer<GuestExperienceDataCollectionViewController> weak(this);
    button->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->submitPressed();
    };
    return button;
}

void GuestExperienceDataCollectionViewController::viewDidLoad() {
    QWidget* v = view();
    const double p = sideP();

    auto* back = arrowButton(Qt::white, brandColor1(), false, v);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFixedWidth(int(topButtonWidth));
    // The button callbacks hold the screen weakly, so a callback that outlives it does nothing.
    QPointer<GuestExperienceDataCollectionViewController> weak(this);
    back->onTouchUpInside = [weak](UIClosureButton*) {
        if (!weak) return;
        if (GuestExperienceDataCollectionDelegate* d = weak->delegate()) d->dataCollectionCancelled();
        // The delegate may already have dismissed or destroyed this screen in the call above, so
        // both are checked again before dismissing.
        if (weak && weak->presentingViewController()) weak->dismiss(true);
    };
    backButton = back;
    RoundedButton* top = makeSubmitButton();
    top->setParent(v);
    topSubmitButton = top;

    auto* card = new QWidget(v);
    card->setObjectName(QStringLiteral("dataCollectionCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#dataCollectionCard { background: white; border-radius: %1px; }").arg(padOr(40, 24)));
    // Not shown until the consent text has been measured (hidden rather than
    // transparent: the presentation's own fade already draws through an
    // opacity effect).
    card->hide();
    mainView = card;

    auto* scroll = new InsetScrollArea(card);
    scroll->setObjectName(QStringLiteral("dataCollectionScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area and its content are transparent so that the card's white background and
    // rounded corners show through.
    scroll->setStyleSheet(QStringLiteral("#dataCollectionScroll, #dataCollectionContent { background: transparent; }"));
    auto* cardLayout = new QGridLayout(card);
    // A quarter of the corner radius, 40 / 4 = 10 on a pad and 24 / 4 = 6 elsewhere, keeps the
    // scrolling content a little away from the rounded top and bottom edges.
    const int radius = int(padOr(40, 24)) / 4;
    cardLayout->setContentsMargins(0, radius, 0, radius);
    cardLayout->addWidget(scroll, 0, 0);
    scrollview = scroll;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dataCollectionContent"));
    auto* column = new QVBoxLayout(content);
    // The side margins are half of p, 20 on a pad and 12 elsewhere. startObservingContentViewSize
    // subtracts them to find the width of the consent text.
    column->setContentsMargins(int(p / 2), int(p), int(p / 2), 0);
    column->setSpacing(0);
    auto* browser = new ConsentBrowser(content);
    browser->setObjectName(QStringLiteral("consentView"));
    connect(browser, &QTextBrowser::anchorClicked, this, [weak](const QUrl& url) {
        if (weak) weak->decidePolicyFor(url);
    });
    webview = browser;
    column->addWidget(browser);
    column->addSpacing(13);
    auto* stack = new QWidget(content);
    stack->setObjectName(QStringLiteral("questionStack"));
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(int(padOr(20, 10)));
    questionStackView = stack;
    column->addWidget(stack);
    column->addSpacing(13);
    RoundedButton* lower = makeSubmitButton();
    lowerSubmitButton = lower;
    column->addWidget(lower, 0, Qt::AlignRight);
    column->addSpacing(60);
    // The stretch takes up spare height, so the rows stay together at the top when the card is
    // higher than its content.
    column->addStretch(1);
    scroll->setWidget(content);
    contentView = content;

    // Must exist before buildQuestionViews runs, because checkbox and segment rows add their
    // controls to it while they are built.
    keyboardScrollHelper = new KeyboardScrollHelper(card, scroll, {back, top});
    keyboardScrollHelper->setParent(this);
    buildQuestionViews();
    layoutCard();
}

void GuestExperienceDataCollectionViewController::viewDidLayoutSubviews() { layoutCard(); }

void GuestExperienceDataCollectionViewController::layoutCard() {
    // Can be called at any time: it does nothing until the view is loaded and the card exists. It
    // is run again after each layout pass and each time a new content height is taken.
    if (!isViewLoaded() || !mainView) return;
    QWidget* v = view();
    const QMargins safe = ScreenMetrics::safeAreaInsets();
    const QRect area = v->rect().marginsRemoved(safe);
    const double h = RoundedButton::defaultHeight();
    const int topInset = int(padOr(20, 8));
    const int margin = int(topButtonHorizontalMargin);
    if (backButton) backButton->setGeometry(area.left() + margin, area.top() + topInset, int(topButtonWidth), int(h));
    if (topSubmitButton) {
        // The width follows the button's size hint but does not fall below topButtonWidth.
        const int w = std::max(int(topButtonWidth), topSubmitButton->sizeHint().width());
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge.
        // With an area from 0 to 999, a margin of 20 and a width of 100, the button starts at 999
        // + 1 - 20 - 100 = 880 and ends 20 short of the edge.
        topSubmitButton->setGeometry(area.right() + 1 - margin - w, area.top() + topInset, w, int(h));
    }
    // The screen width above which the card fits between the two top buttons with their margins
    // and side padding. Above it the card is centred at a fixed width, level with the buttons;
    // otherwise it starts below them and takes the width between the margins.
    const double roomy = viewWidth + 2 * topButtonWidth + 2 * topButtonHorizontalMargin + 2 * sideP();
    QRect card;
    if (ScreenMetrics::mainScreenBounds().width() > roomy) {
        card = QRect(int((v->width() - viewWidth) / 2), topInset, int(viewWidth), 0);
    } else {
        const int top = area.top() + topInset + int(h) + topInset;
        card = QRect(area.left() + margin, top, std::max(0, area.width() - 2 * margin), 0);
    }
    // As high as the content, never lower than H / 2 above the safe area's bottom.
    const int limit = std::max(0, area.bottom() + 1 - int(h / 2) - card.top());
    // Until the content has been measured, the height of the whole area stands in for it. A
    // measured height is rounded up so that no fraction of a line is cut: 612.4 becomes 613, still
    // subject to the limit above.
    const int wanted = mainViewHeightConstraint ? int(std::ceil(*mainViewHeightConstraint)) : area.height();
    card.setHeight(std::min(wanted, limit));
    mainView->setGeometry(card);
}

void GuestExperienceDataCollectionViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!spinner) spinner = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    // The spinner's cover was added after the buttons and would lie over them. Raising them keeps
    // the way back usable while the text is being measured.
    if (backButton) backButton->raise();
    if (topSubmitButton) topSubmitButton->raise();
    if (webview) webview->setHtml(consentHead + dataCollection.html + consentTail);
    // The page is static: it has finished once set, measured on the next turn.
    QPointer<GuestExperienceDataCollectionViewController> weak(this);
    // The screen may be gone before the queued block runs, so it is captured weakly.
    platform::DispatchQueue::main()->async([weak] {
        if (weak) weak->webViewDidFinish();
    });
}

// Puts measuring off by one further turn of the main queue.
void GuestExperienceDataCollectionViewController::webViewDidFinish() {
    QPointer<GuestExperienceDataCollectionViewController> weak(this);
    platform::DispatchQueue::main()->async([weak] {
        if (weak) weak->startObservingContentViewSize();
    });
}

void GuestExperienceDataCollectionViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Stops following the content's size while the screen is off. The flag is cleared as well
    // because eventFilter checks it before acting.
    if (contentView) contentView->removeEventFilter(this);
    observer = false;
}

void GuestExperienceDataCollectionViewController::startObservingContentViewSize() {
    if (!webview || !contentView || !mainView) return;
    // The card's width must be settled first: it decides where the consent text wraps and so how
    // high the text is.
    layoutCard();
    const QMargins m = contentView->layout()->contentsMargins();
    // For a card 600 wide with content margins of 20 on either side the text is laid out at 560.
    // The lower bound of 1 keeps the text width positive when the card has no width yet.
    const int width = std::max(1, mainView->width() - m.left() - m.right());
    webview->document()->setTextWidth(width);
    const double height = std::ceil(webview->document()->size().height());
    if (!std::isfinite(height)) return;
    if (webviewHeightConstraint && *webviewHeightConstraint == height) return;
    webviewHeightConstraint = height;
    // Fixing the browser to its document's height shows the whole text at once. Layout is then
    // activated so that the content height asked for below already includes it.
    webview->setFixedHeight(int(height));
    contentView->layout()->activate();
    WLog(QStringLiteral("DataCollectionVC startObservingContentViewSize()"));
    const int w = contentView->width() > 0 ? contentView->width() : mainView->width();
    // Wrapped labels make the content's height depend on its width, so heightForWidth is preferred
    // and the plain size hint is used only when the layout has no such dependency.
    updateMainViewHeightConstraint(QSizeF(w, contentView->layout()->hasHeightForWidth()
                                                 ? contentView->layout()->heightForWidth(w)
                                                 : contentView->sizeHint().height()));
    contentView->removeEventFilter(this);
    contentView->installEventFilter(this);
    observer = true;
}

bool GuestExperienceDataCollectionViewController::eventFilter(QObject* watched, QEvent* event) {
    // A resize changes how the labels wrap, and a layout request arrives when a row changes its
    // size, as when a date wheel appears. Both call for a new card height. The event is still
    // passed on, so the content handles it as usual.
    if (observer && watched == contentView && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        const int w = contentView->width();
        const QLayout* l = contentView->layout();
        updateMainViewHeightConstraint(QSizeF(w, l->hasHeightForWidth() ? l->heightForWidth(w) : contentView->sizeHint().height()));
    }
    return ViewController::eventFilter(watched, event);
}

void GuestExperienceDataCollectionViewController::updateMainViewHeightConstraint(const QSizeF& size) {
    if (!mainView) return;
    WLog(QStringLiteral("DataCollectionVC updateMainViewHeightConstraint(), contentSize=(%1, %2)").arg(size.width()).arg(size.height()));
    // Setting the card's height can resize the content, which leads back here through eventFilter.
    // Stopping at an unchanged height ends that loop; the width alone is of no interest.
    if (_lastContentSize && _lastContentSize->height() == size.height()) return;
    if (spinner) {
        spinner->hide();
        spinner->deleteLater();
    }
    // The first accepted height ends the loading phase. The spinner is deleted later, so the
    // pointer is cleared now to keep it from being used again, and the card is shown once it has
    // its geometry.
    spinner = nullptr;
    _lastContentSize = size;
    mainViewHeightConstraint = size.height();
    layoutCard();
    mainView->show();
}

// Returns true only for about:blank. A web link is presented here on its own page and gives false,
// meaning the consent view itself must not navigate. The click handler ignores the result, since
// the browser does not follow links by itself.
bool GuestExperienceDataCollectionViewController::decidePolicyFor(const QUrl& url) {
    if (url.toString() == QStringLiteral("about:blank")) return true;
    if (url.isEmpty()) return false;
    // Only web addresses open, and only in the in-app page: no other scheme
    // leaves the kiosk's guest screens.
    const QString scheme = url.scheme().toLower();
    // A link such as mailto: or tel: ends here with a log entry and nothing opens.
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        WLog(QStringLiteral("GuestExperienceConsentViewController: link not opened, scheme ") + scheme);
        return false;
    }
    WLog(QStringLiteral("GuestExperienceConsentViewController: presenting WKWebVC for url = ") + url.toString());
    WebPageOptions options;
    options.request = url;
    options.capabilities = {WKCapability::showsBackForwardButtonsInNav, WKCapability::showsDoneButtonInNav};
    options.backgroundColor = QColor(Qt::white);
    platform::ui::ViewController* page = makeWebPageScreen(options);
    if (!page) return false;
    page->modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
    page->modalInPresentation = true;
    // The page sits inside a navigation controller, which is what gets presented on top of this
    // form.
    auto* nav = new NavigationController(page);
    nav->modalInPresentation = true;
    present(nav, true);
    return false;
}

void GuestExperienceDataCollectionViewController::submitPressed() {
    // Ending the editing records the field being edited.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // Marks from an earlier attempt are cleared first, so at most one question is highlighted: the
    // first one that fails.
    resetHighlights();
    if (const std::optional<int> invalid = firstInvalidResponseIndex()) {
        highlight(*invalid);
        return;
    }
    // Filtering waits until validation has passed. Up to here the position in responses doubles as
    // the question's index, and dropping an entry shifts those after it.
    dataCollectionResponse.responses = filteredResponses();
    if (GuestExperienceDataCollectionDelegate* d = delegate()) d->dataCollectionCompleted(dataCollectionResponse);
    if (presentingViewController()) dismiss(true);
}

// ---- Question rows ----

QList<QWidget*> GuestExperienceDataCollectionViewController::buildQuestionViews() {
    // Adds one answer entry per question in question order, section titles included. With
    // responses empty beforehand, entry i therefore belongs to the row tagged i.
    auto* stack = static_cast<QVBoxLayout*>(questionStackView->layout());
    // takeAt hands over the layout item, which must be deleted here. Deleting it does not delete
    // the widget, so an old row is hidden to take it off the screen.
    while (QLayoutItem* item = stack->takeAt(0)) {
        if (item->widget()) item->widget()->hide();
        delete item;
    }
    const auto& questions = dataCollection.questions;
    for (size_t i = 0; i < questions.size(); ++i) {
        dataCollectionResponse.responses.push_back(std::make_shared<DataCollectionAnswer>(questions[i]));
        // The next question is passed along, or null for the last one, because a text field needs
        // to know what follows it.
        makeQuestionView(questions[i], i + 1 < questions.size() ? &questions[i + 1] : nullptr, stack, int(i));
    }
    QList<QWidget*> rows;
    for (int i = 0; i < stack->count(); ++i)
        if (QWidget* w = stack->itemAt(i)->widget()) rows << w;
    return rows;
}

void GuestExperienceDataCollectionViewController::makeQuestionView(const DataCollectionQuestion& question,
                                                                   const DataCollectionQuestion* nextQuestion,
                                                                   QVBoxLayout* stackView, int index) {
    auto* row = new QWidget;
    // The row and its answer control share the index as tag; answerControl finds the row first and
    // then the control inside it.
    setTag(row, index);
    row->setObjectName(QStringLiteral("question%1").arg(index));
    stackView->addWidget(row);
    const QFont regular = idiomFont(fontSize, QFont::Normal);
    const QString text = question.text.value_or(QString());
    QPointer<GuestExperienceDataCollectionViewController> weak(this);
    const QString controlName = QStringLiteral("answer%1").arg(index);

    switch (question.type) {
    case DataCollectionType::email:
    case DataCollectionType::phoneNumber:
    case DataCollectionType::string:
    case DataCollectionType::date:
    case DataCollectionType::password: {
        auto* grid = new QGridLayout(row);
        grid->setContentsMargins(8, 8, 8, 8);
        QLabel* label = questionLabel(text, Qt::black, regular);
        QLineEdit* field = nullptr;
        if (question.type == DataCollectionType::phoneNumber) {
            // The phone field with its keypad in place of the keyboard.
            auto* phone = new PhoneNumberTextField;
            phone->setTextMargins(8, 0, 8, 0);
            platform::ui::setInputView(phone, new PhoneNumberInputView(phone));
            field = phone;
        } else {
            field = new InsetTextField(QMargins(8, 0, 8, 0));
        }
        field->setObjectName(controlName);
        setTag(field, index);
        field->setFont(regular);
        field->setClearButtonEnabled(true);
        field->setFixedHeight(50);
        field->setInputMethodHints(Qt::ImhNoPredictiveText |
                                   (question.type == DataCollectionType::email ? Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase
                                                                               : Qt::ImhNone));
        setBorder(field, grey(), 1);
        if (question.type == DataCollectionType::phoneNumber) field->setInputMethodHints(field->inputMethodHints() | Qt::ImhDialableCharactersOnly);
        if (question.type == DataCollectionType::password) {
            field->setEchoMode(QLineEdit::Password);
            field->setInputMethodHints(field->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhHiddenText);
        }
        // Without a question text the field takes both columns. Otherwise the label is on the left
        // and the field on the right, with a fixed width on a pad and half of the row elsewhere.
        const bool spans = text.isEmpty();
        if (spans) {
            label->hide();
            grid->addWidget(label, 0, 0);
            grid->addWidget(field, 0, 0, 1, 2);
        } else {
            grid->addWidget(label, 0, 0);
            grid->addWidget(field, 0, 1);
            grid->setHorizontalSpacing(pad() ? 16 : 8);
            if (pad()) field->setFixedWidth(int(textfieldWidth));
            else {
                grid->setColumnStretch(0, 1);
                grid->setColumnStretch(1, 1);
            }
        }
        label->setParent(row);
        field->setParent(row);
        if (question.type == DataCollectionType::date) {
            // The date wheel: shown under the field while the field or the
            // wheel has the focus.
            auto* picker = new QDateEdit(row);
            // The wheel carries the same tag as the field. answerControl returns the first tagged
            // child, so the wheel has to be created after the field has joined the row, or the
            // lookup would find the wheel instead.
            setTag(picker, index);
            picker->setObjectName(QStringLiteral("datePicker%1").arg(index));
            picker->setCalendarPopup(false);
            picker->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
            picker->setFont(regular);
            {
                const QSignalBlocker quiet(picker);
                // Today is only where the wheel starts. The change handler is connected further
                // down, so this does not count as an answer.
                picker->setDate(platform::Clock::shared().currentDate().toLocalTime().date());
            }
            picker->hide();
            grid->addWidget(picker, 1, spans ? 0 : 1, 1, spans ? 2 : 1);
            connect(picker, &QDateEdit::dateChanged, this, [weak, picker] {
                if (weak) weak->handleDatePicked(picker);
            });
            QPointer<QDateEdit> wheel(picker);
            QPointer<QWidget> owner(field);
            // The wheel is the context object of this application-wide connection, so the
            // connection ends when the wheel is destroyed.
            connect(qApp, &QApplication::focusChanged, picker, [wheel, owner](QWidget*, QWidget* now) {
                if (!wheel || !owner) return;
                // Focus on a child of the wheel counts as focus on the wheel. When the application
                // loses focus, now is null and the wheel is hidden.
                const bool ours = now && (now == owner || now == wheel || wheel->isAncestorOf(now));
                wheel->setVisible(ours);
            });
        }
        // False for the last question and when a checkbox comes next; true before a question of
        // another type.
        const bool movesOn = nextQuestion && nextQuestion->type != DataCollectionType::checkbox;
        const DataCollectionType type = question.type;
        textfieldHandler->add(field, movesOn, [weak, index, type](QLineEdit* edited) {
            // The wheel records a date; typed text in a date field is not taken.
            if (!weak || type == DataCollectionType::date) return;
            weak->recordTextAnswer(index, edited);
        });
        break;
    }
    case DataCollectionType::checkbox: {
        auto* box = new Checkbox(row);
        box->setObjectName(controlName);
        setTag(box, index);
        box->setFixedSize(40, 40);
        colourCheckbox(box, brandColor1());
        if (keyboardScrollHelper) keyboardScrollHelper->controlViews << QPointer<QWidget>(box);
        QPointer<Checkbox> boxRef(box);
        // Unchecking removes the answer instead of storing a negative one, so a required box that
        // was checked and then unchecked fails validation as unanswered.
        box->onValueChanged = [weak, index](Checkbox* changed) {
            if (weak) weak->recordAnswer(index, changed->isChecked() ? std::optional<QString>(QStringLiteral("checked")) : std::nullopt);
        };
        QLabel* label = questionLabel(text, brandColor1(), regular);
        label->setParent(row);
        // A press on the label checks the box; it never unchecks it.
        auto* tap = new UIClosureButton(label);
        tap->setObjectName(QStringLiteral("checkboxLabelButton%1").arg(index));
        setTag(tap, labelTag);
        tap->setFlat(true);
        tap->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        // A layout without margins stretches the transparent button over the whole label, so the
        // label can be pressed anywhere.
        auto* cover = new QGridLayout(label);
        cover->setContentsMargins(0, 0, 0, 0);
        cover->addWidget(tap, 0, 0);
        tap->onTouchUpInside = [weak, boxRef, index](UIClosureButton*) {
            if (!weak || !boxRef) return;
            boxRef->setChecked(true);
            boxRef->update();
            // Recorded here too, so the answer does not depend on whether setChecked reports a
            // change.
            weak->recordAnswer(index, QStringLiteral("checked"));
        };
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(16);
        line->addWidget(label, 1);
        line->addWidget(box, 0, Qt::AlignTop);
        break;
    }
    case DataCollectionType::sectionTitle: {
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(8, 20, 8, 8);
        QLabel* label = questionLabel(text, Qt::black, idiomFont(fontSize, QFont::DemiBold));
        label->setParent(row);
        column->addWidget(label);
        break;
    }
    case DataCollectionType::segment: {
        const QStringList answers = question.answers.value_or(QStringList());
        // An initial selection of -1 means no segment is chosen, so the question counts as
        // unanswered until the guest picks one.
        auto* control = new UIClosureSegment(answers, -1, row);
        control->setObjectName(controlName);
        setTag(control, index);
        control->setFont(idiomFont(fontSize - 6, QFont::Normal));
        control->setAppearance(QColor(0xF2, 0xF2, 0xF2), tintOverWhite(brandColor3(), 0.5), 12);
        control->setMinimumHeight(50);
        setBorder(control, grey(), 1);
        const std::optional<QStringList> choices = question.answers;
        control->onValueChanged = [weak, index, choices](UIClosureSegment* changed) {
            if (!weak) return;
            const int selected = changed->selectedSegmentIndex();
            // The text of the choice is stored, not its position. With the answers Yes and No,
            // selecting 1 records "No", while -1 or a position past the end clears the answer.
            if (!choices || selected < 0 || selected >= choices->size()) weak->recordAnswer(index, std::nullopt);
            else weak->recordAnswer(index, choices->at(selected));
        };
        if (keyboardScrollHelper) keyboardScrollHelper->controlViews << QPointer<QWidget>(control);
        QLabel* label = questionLabel(text, QApplication::palette().color(QPalette::WindowText), regular);
        label->setParent(row);
        // Four or more answers go below the question to get the full width of the row; three or
        // fewer share the line with it.
        if (answers.size() >= 4) {
            auto* column = new QVBoxLayout(row);
            column->setContentsMargins(8, 8, 8, 8);
            column->setSpacing(16);
            column->addWidget(label);
            column->addWidget(control);
            row->setProperty("segmentsStacked", true);
        } else {
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(8, 8, 8, 8);
            line->setSpacing(16);
            line->addWidget(label, 1);
            line->addWidget(control, 1);
            row->setProperty("segmentsStacked", false);
        }
        break;
    }
    }
}

QWidget* GuestExperienceDataCollectionViewController::answerControl(int index) const {
    // Returns null for an unknown index and for a section title, whose row holds only a label, so
    // callers must check. For a date question the result is the text field, not the wheel.
    if (!questionStackView) return nullptr;
    QLayout* stack = questionStackView->layout();
    for (int i = 0; i < stack->count(); ++i)
        if (QWidget* row = stack->itemAt(i)->widget(); row && tagOf(row) == index) return firstChildWithTag(row, index);
    return nullptr;
}

QDateEdit* GuestExperienceDataCollectionViewController::datePicker(int index) const {
    QWidget* field = answerControl(index);
    // The wheel is a sibling of the field, so it is looked up by name under their common row.
    // Questions of other types have none and give null.
    return field ? field->parentWidget()->findChild<QDateEdit*>(QStringLiteral("datePicker%1").arg(index)) : nullptr;
}

void GuestExperienceDataCollectionViewController::recordAnswer(int index, std::optional<QString> answer) {
    // An index outside the list is ignored. The entry is changed in place, so other holders of the
    // same shared answer see the new value.
    if (index < 0 || size_t(index) >= dataCollectionResponse.responses.size()) return;
    if (const auto& entry = dataCollectionResponse.responses[size_t(index)]) entry->answer = std::move(answer);
}

void GuestExperienceDataCollectionViewController::recordTextAnswer(int index, QLineEdit* field) {
    if (!field || index < 0 || size_t(index) >= dataCollectionResponse.responses.size()) return;
    const auto& entry = dataCollectionResponse.responses[size_t(index)];
    if (!entry) return;
    const QString text = field->text();
    switch (entry->question.type) {
    case DataCollectionType::email: {
        const QString lower = text.toLower();
        if (lower != text) field->setText(lower);
        // An email field left empty is stored as an empty string, not as "no answer". Validation
        // and filtering both have to deal with that case.
        entry->answer = lower;
        return;
    }
    case DataCollectionType::phoneNumber:
        // A number the field recognises is kept in E.164 form.
        if (const auto* phone = qobject_cast<PhoneNumberTextField*>(field); phone && phone->isValidNumber())
            if (const std::optional<QString> e164 = phone->e164()) {
                entry->answer = *e164;
                return;
            }
        [[fallthrough]];
    // Text that is not recognised as a valid phone number is kept as typed, and an empty field
    // clears the answer.
    default: entry->answer = text.isEmpty() ? std::nullopt : std::optional<QString>(text); return;
    }
}

void GuestExperienceDataCollectionViewController::handleDatePicked(QDateEdit* sender) {
    if (!sender) return;
    const std::optional<int> index = tagOf(sender);
    if (!index) return;
    auto* field = qobject_cast<QLineEdit*>(answerControl(*index));
    if (!field || *index < 0 || size_t(*index) >= dataCollectionResponse.responses.size()) return;
    const QDate picked = sender->date();
    // The wheel gives only a day, so the current local time of day is added: 5 March picked at
    // 14:30 becomes 14:30 on 5 March. That moment is recorded in ISO 8601 form, while the field
    // shows the day in the locale's long format.
    const QDateTime at(picked, platform::Clock::shared().currentDate().toLocalTime().time());
    recordAnswer(*index, Actions::ISO8601Formatter().string(at));
    field->setText(QLocale().toString(picked, QLocale::LongFormat));
}

std::optional<int> GuestExperienceDataCollectionViewController::firstInvalidResponseIndex() const {
    const auto& responses = dataCollectionResponse.responses;
    for (size_t i = 0; i < responses.size(); ++i) {
        const auto& entry = responses[i];
        if (!entry) continue;
        const DataCollectionQuestion& q = entry->question;
        bool valid = true;
        if (!entry->answer) {
            // A question without an answer passes only if it is optional or a section title, which
            // takes no input.
            valid = q.optional || q.type == DataCollectionType::sectionTitle;
        } else {
            const QString& a = *entry->answer;
            switch (q.type) {
            case DataCollectionType::checkbox:
            case DataCollectionType::segment:
            case DataCollectionType::sectionTitle: valid = true; break;
            case DataCollectionType::string:
            case DataCollectionType::phoneNumber: valid = !a.isEmpty() || q.optional; break;
            // An optional email may be empty, but one that was filled in must match the pattern
            // even when the question is optional.
            case DataCollectionType::email: valid = matchesEmailAddressPattern(a) || (a.isEmpty() && q.optional); break;
            case DataCollectionType::date: valid = Actions::ISO8601Formatter().date(a).has_value(); break;
            // The expected password is the first entry of the question's answers, compared exactly
            // and with regard to case. Without such an entry nothing the guest types is accepted.
            case DataCollectionType::password: valid = q.answers && !q.answers->isEmpty() && a == q.answers->first(); break;
            }
        }
        if (!valid) return int(i);
    }
    return std::nullopt;
}

void GuestExperienceDataCollectionViewController::resetHighlights() {
    for (size_t i = 0; i < dataCollectionResponse.responses.size(); ++i) {
        QWidget* control = answerControl(int(i));
        // Section titles have an entry but no control, so they are passed over.
        if (!control) continue;
        if (auto* box = qobject_cast<Checkbox*>(control)) colourCheckbox(box, brandColor1());
        else setBorder(control, grey(), 1);
    }
}

void GuestExperienceDataCollectionViewController::highlight(int index) {
    QWidget* control = answerControl(index);
    if (!control) return;
    // A checkbox has no style-sheet border of its own here, so it is marked through its colours
    // alone.
    if (auto* box = qobject_cast<Checkbox*>(control)) {
        colourCheckbox(box, red());
        return;
    }
    // The border goes from 1 px grey to 5 px red until the next resetHighlights. The focus and the
    // scrolling then take the guest straight to the field.
    setBorder(control, red(), 5);
    control->setFocus(Qt::OtherFocusReason);
    if (scrollview) scrollview->ensureWidgetVisible(control);
}

std::vector<std::shared_ptr<DataCollectionAnswer>> GuestExperienceDataCollectionViewController::filteredResponses() const {
    // Entries that are kept are the same shared objects, except for passwords. A question left
    // unanswered stays in the list without a value.
    std::vector<std::shared_ptr<DataCollectionAnswer>> kept;
    for (const auto& entry : dataCollectionResponse.responses) {
        if (!entry) continue;
        const DataCollectionType type = entry->question.type;
        if (type == DataCollectionType::sectionTitle) continue;
        // An optional email left empty passes validation as an empty string. Whatever does not
        // match the address pattern is dropped here, so it is not passed to the delegate.
        if (type == DataCollectionType::email && entry->answer && !matchesEmailAddressPattern(*entry->answer)) continue;
        // A new answer object takes the place of the entry, which leaves the typed text in the
        // original untouched. A password question without an answer falls through and is kept as
        // it is.
        if (type == DataCollectionType::password && entry->answer) {
            // The guest's password never leaves the kiosk: only that it passed.
            kept.push_back(std::make_shared<DataCollectionAnswer>(entry->question, QStringLiteral("passed")));
            continue;
        }
        kept.push_back(entry);
    }
    return kept;
}

}  // namespace tolva
