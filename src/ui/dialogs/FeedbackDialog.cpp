/*
 * Shows the feedback form, sends it and reports the outcome. bindToPrompt() ties the form to the
 * manager's shouldShowFeedback flag: raising the flag opens a form, and closing the form lowers it
 * again. Ratings, comment edits and the manager's sending state all lead to refresh(), which sets
 * the stars, the hint and the send button. submitFeedback() starts the coroutine sendForm(), which
 * may outlive the form and therefore checks a QPointer before touching it; a failure leaves the
 * form open under an error sheet, a success closes it and shows a thank-you. The manager is held
 * by reference and must outlive both form and coroutine.
 */
#include "ui/dialogs/FeedbackDialog.h"

#include "presenters/ConfirmationDialogManager.h"
#include "services/FeedbackManager.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/SheetHost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

// An unchosen star is 24 pixels wide and a chosen one 24 * 1.1 = 26.4.
constexpr qreal kStarSize = 24;
constexpr qreal kFilledScale = 1.1;

// Mixes each channel, alpha included, in a straight line: `amount` 0 gives `from`, 1 gives `to`.
// It should stay within 0 to 1, as fromRgbF() expects channels in that range.
QColor blend(const QColor& from, const QColor& to, qreal amount) {
    const auto mix = [amount](float a, float b) { return a + (b - a) * float(amount); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

QLabel* caption(const QString& text, const QString& objectName) {
    return DialogParts::label(text, 11, QFont::Normal, Colors::textSecondary(), false, objectName);
}

QLabel* fieldLabel(const QString& text, const QString& objectName) {
    return DialogParts::label(text, 12, QFont::Medium, Colors::textPrimary(), false, objectName);
}

RoundedSurface* entryBox(const QString& objectName) {
    auto* box = new RoundedSurface;
    box->setObjectName(objectName);
    box->setFill(Colors::bgBody());
    box->setCornerRadius(DesignSystem::CornerRadius::medium);
    box->setStroke(Colors::border(), 1);
    return box;
}

// The base colour is clear so that the fill of the surrounding entryBox() shows through.
void styleEntry(QWidget* entry) {
    entry->setFont(DialogParts::font(DialogParts::controlTextSize));
    QPalette palette = entry->palette();
    palette.setColor(QPalette::Base, StandardColors::clear());
    palette.setColor(QPalette::Text, Colors::textPrimary());
    palette.setColor(QPalette::PlaceholderText, Colors::textSecondary());
    palette.setColor(QPalette::Highlight, Colors::selection());
    palette.setColor(QPalette::HighlightedText, Colors::textPrimary());
    entry->setPalette(palette);
}

// The small white ring that turns while a form is being sent, drawn as the button's icon.
QIcon spinnerIcon(int angle, qreal devicePixelRatio) {
    const qreal side = 16 * 0.7;
    // Sized in device pixels and rounded up so the ring is not cut: 11.2 at a ratio of 2 is 22.4,
    // hence 23 pixels. With the ratio set on the pixmap, the drawing below still uses logical
    // units.
    QPixmap pixmap(QSize(int(std::ceil(side * devicePixelRatio)), int(std::ceil(side * devicePixelRatio))));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(StandardColors::white(), 1.6, Qt::SolidLine, Qt::RoundCap));
    // QPainter counts angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
    // a growing angle turn the ring clockwise. The arc spans 270 degrees and leaves a quarter
    // open, which makes the turning visible.
    painter.drawArc(QRectF(1, 1, side - 2, side - 2), -angle * 16, 270 * 16);
    return QIcon(pixmap);
}

// Sends the form and, when it went through, thanks the user, also when the form was closed meanwhile.
QCoro::Task<> sendForm(FeedbackManager& manager, QPointer<FeedbackDialog> dialog, int rating, QString comment,
                       std::optional<QString> email, std::function<void(const QString&)> onFailure) {
    // The failure is carried out of the catch blocks as text, so both kinds of exception share the
    // handling below.
    QString failure;
    try {
        co_await manager.submitFeedback(rating, std::move(comment), std::move(email));
    } catch (const AppError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!failure.isEmpty()) {
        // `onFailure` captures the bare form pointer, so it may run only while the form exists. If
        // the form is gone or dismissed, the failure is dropped without a message.
        if (dialog && !dialog->isDismissed())
            onFailure(failure);
        co_return;
    }
    // The form goes first, so the thank-you does not open over it.
    if (dialog && !dialog->isDismissed())
        dialog->reject();
    // Goes through the shared manager and not the form, which may no longer exist here. Both
    // callbacks are empty because neither answer has a consequence.
    ConfirmationDialogManager::shared().show(
        QStringLiteral("Thank You!"),
        QStringLiteral("Your feedback has been submitted successfully. We appreciate you taking the time to help us "
                       "improve Cobaltwren."),
        QStringLiteral("You're Welcome"), QStringLiteral("Cancel"), false, false, [] {}, [] {});
}

} // namespace

StarButton::StarButton(int value, QWidget* parent)
    : QAbstractButton(parent)
    , m_value(value) {
    setObjectName(QStringLiteral("star%1").arg(value));
    setAccessibleName(value == 1 ? QStringLiteral("1 star") : QStringLiteral("%1 stars").arg(value));
    setCursor(Qt::PointingHandCursor);
    // Tab reaches a star but a click does not focus it, so the focus ring stays away from mouse
    // users.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// refresh() calls this for all stars, also after each comment edit; the early return keeps an
// unchanged star from starting its fade again.
void StarButton::setFilled(bool filled) {
    if (m_filled == filled)
        return;
    m_filled = filled;
    m_fill.fadeTo(filled);
}

QString StarButton::symbolName() const {
    return m_filled ? QStringLiteral("star.fill") : QStringLiteral("star");
}

QSize StarButton::sizeHint() const {
    // Room for the enlarged star, so choosing one moves nothing.
    const int side = int(std::ceil(kStarSize * kFilledScale)) + 2;
    // 26.4 rounds up to 27, and the 2 extra pixels make 29.
    return {side, side};
}

// The symbol switches between outline and filled at once, while size and colour follow the fade
// level: at 0.5 the star is 24 * 1.05 = 25.2 pixels wide, in a colour halfway between the two. It
// grows from the middle because the square is centred in the widget.
void StarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal level = m_fill.level();
    const qreal side = kStarSize * (1 + (kFilledScale - 1) * level);
    const QRectF square(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
    Icons::paint(painter, square, symbolName(), blend(Colors::textSecondary(), Colors::primary(), level));
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), DesignSystem::CornerRadius::small);
}

// `onClosed` runs once, either when the dialog finishes or, failing that, in the destructor.
FeedbackDialog::FeedbackDialog(FeedbackManager& manager, std::function<void()> onClosed, QWidget* parent)
    : SheetDialog(400, parent)
    , m_manager(manager)
    , m_onClosed(std::move(onClosed)) {
    setObjectName(QStringLiteral("feedbackDialog"));
    setWindowTitle(QStringLiteral("Feedback"));
    // Esc, the close button and a closing host end the form like "Maybe Later" would, without a callback of ours.
    setCancelPath([] {});

    const auto header =
        DialogParts::header(QStringLiteral("heart.fill"), Colors::primary(), QStringLiteral("How's your experience?"),
                            QStringLiteral("Your feedback helps us improve Cobaltwren"));
    column()->addWidget(header.widget);

    auto* body = new QVBoxLayout;
    body->setSpacing(20);

    auto* ratingGroup = new QVBoxLayout;
    ratingGroup->setSpacing(12);
    ratingGroup->addWidget(fieldLabel(QStringLiteral("Rate your experience"), QStringLiteral("ratingLabel")), 0,
                           Qt::AlignHCenter);
    auto* starRow = new QHBoxLayout;
    starRow->setSpacing(8);
    starRow->addStretch(1);
    for (int value = 1; value <= 5; ++value) {
        auto* star = new StarButton(value);
        // The stars give 1 to 5, and pressing the chosen one again keeps it; 0, meaning no rating
        // yet, cannot be chosen.
        connect(star, &QAbstractButton::clicked, this, [this, value] { setRating(value); });
        m_stars << star;
        starRow->addWidget(star, 0, Qt::AlignVCenter);
    }
    starRow->addStretch(1);
    ratingGroup->addLayout(starRow);
    body->addLayout(ratingGroup);

    auto* commentGroup = new QVBoxLayout;
    commentGroup->setSpacing(8);
    commentGroup->addWidget(fieldLabel(QStringLiteral("Tell us more (optional)"), QStringLiteral("commentLabel")));
    auto* commentBox = entryBox(QStringLiteral("commentBox"));
    commentBox->setFixedHeight(80);
    auto* commentLayout = new QVBoxLayout(commentBox);
    commentLayout->setContentsMargins(12, 12, 12, 12);
    m_comment = new QPlainTextEdit;
    m_comment->setObjectName(QStringLiteral("commentEditor"));
    m_comment->setAccessibleName(QStringLiteral("Tell us more (optional)"));
    m_comment->setFrameShape(QFrame::NoFrame);
    // Without this, Tab would type a tab character and keyboard users could not move on to the
    // email field.
    m_comment->setTabChangesFocus(true);
    // The box's layout already leaves 12 pixels on each side; the document's own margin would push
    // the text further in.
    m_comment->document()->setDocumentMargin(0);
    styleEntry(m_comment);
    // The viewport paints its own background, which would cover the box's fill.
    m_comment->viewport()->setAutoFillBackground(false);
    commentLayout->addWidget(m_comment);
    commentBox->showFocusRingOf(m_comment);
    commentGroup->addWidget(commentBox);
    m_commentHint = caption(QStringLiteral("What do you like? What could be better?"), QStringLiteral("commentHint"));
    commentGroup->addWidget(m_commentHint);
    body->addLayout(commentGroup);

    auto* emailGroup = new QVBoxLayout;
    emailGroup->setSpacing(8);
    emailGroup->addWidget(fieldLabel(QStringLiteral("Email (optional)"), QStringLiteral("emailLabel")));
    auto* emailBox = entryBox(QStringLiteral("emailBox"));
    auto* emailLayout = new QHBoxLayout(emailBox);
    emailLayout->setContentsMargins(12, 12, 12, 12);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setAccessibleName(QStringLiteral("Email (optional)"));
    m_email->setPlaceholderText(QStringLiteral("your.email@example.com"));
    m_email->setFrame(false);
    styleEntry(m_email);
    emailLayout->addWidget(m_email);
    emailBox->showFocusRingOf(m_email);
    emailGroup->addWidget(emailBox);
    emailGroup->addWidget(
        caption(QStringLiteral("We'll only use this to follow up on your feedback"), QStringLiteral("emailCaption")));
    body->addLayout(emailGroup);
    column()->addLayout(body);

    auto* maybeLater =
        DialogParts::filledButton(QStringLiteral("Maybe Later"), Colors::bgBody(), QStringLiteral("maybeLaterButton"));
    auto* dontAsk = DialogParts::filledButton(QStringLiteral("Don't Ask Again"), Colors::bgBody(),
                                              QStringLiteral("dontAskAgainButton"));
    m_sendButton = DialogParts::filledButton(QStringLiteral("Send Feedback"), Colors::primary(),
                                             QStringLiteral("sendFeedbackButton"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(maybeLater, 0, Qt::AlignVCenter);
    buttons->addWidget(dontAsk, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    column()->addLayout(buttons);

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        // 30 degrees every 80 ms makes a full turn in 12 steps, just under a second. The remainder
        // keeps the angle below 360.
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        m_sendButton->setIcon(spinnerIcon(m_spinnerAngle, devicePixelRatioF()));
    });

    // The manager's call is handed over as the closing action, not made directly, so that the form
    // is closed before the manager acts on the answer.
    connect(maybeLater, &QPushButton::clicked, this, [this] { close([this] { m_manager.dismissFeedback(); }); });
    connect(dontAsk, &QPushButton::clicked, this,
            [this] { close([this] { m_manager.dismissFeedbackPermanently(); }); });
    connect(m_sendButton, &QPushButton::clicked, this, &FeedbackDialog::submitFeedback);
    setDefaultButton(m_sendButton);
    // Comment edits matter to refresh() because of the hint; it does not read the email, so that
    // field needs no connection.
    connect(m_comment, &QPlainTextEdit::textChanged, this, &FeedbackDialog::refresh);
    connect(&m_manager, &FeedbackManager::isSubmittingFeedbackChanged, this, &FeedbackDialog::refresh);
    // The exchange empties the member before the callback runs, so neither a nested close nor the
    // destructor can run it a second time.
    connect(this, &QDialog::finished, this, [this] {
        if (auto onClosed = std::exchange(m_onClosed, nullptr))
            onClosed();
    });
    refresh();
}

// Covers a form that is deleted without finishing, for instance together with its parent: the
// owner still hears that it is gone.
FeedbackDialog::~FeedbackDialog() {
    if (auto onClosed = std::exchange(m_onClosed, nullptr))
        onClosed();
}

FeedbackDialog* FeedbackDialog::present(FeedbackManager& manager, std::function<void()> onClosed) {
    auto* dialog = new FeedbackDialog(manager, std::move(onClosed));
    SheetHost::present(dialog);
    return dialog;
}

// Call it once for a manager: each call adds its own connection and its own record of the open
// form, so a second one would open a second form. `manager` is also the connection's context,
// which ends the link when it is destroyed.
void FeedbackDialog::bindToPrompt(FeedbackManager& manager) {
    // Shared so that the record survives this function inside the connected lambda. The QPointer
    // empties itself when the form is deleted, which lets the next prompt open a new one.
    auto current = std::make_shared<QPointer<FeedbackDialog>>();
    const auto follow = [&manager, current] {
        if (manager.shouldShowFeedback() && !*current) {
            *current = present(manager, [&manager] { manager.setShouldShowFeedback(false); });
        } else if (!manager.shouldShowFeedback() && *current) {
            QPointer<FeedbackDialog> open = *current;
            // Emptied before dismiss(), because dismissing can run `onClosed` and lower the flag
            // again; if that leads back here, there is no form left to dismiss twice.
            current->clear();
            open->dismiss();
        }
    };
    QObject::connect(&manager, &FeedbackManager::shouldShowFeedbackChanged, &manager, follow);
    // A flag raised before the connection was made sends no further signal, so it is acted on
    // here.
    if (manager.shouldShowFeedback())
        follow();
}

ErrorDialog* FeedbackDialog::errorAlert() const {
    return m_errorAlert;
}

// The rating stays. Clearing a filled comment also brings its hint back, through textChanged and
// refresh().
void FeedbackDialog::clearTypedText() {
    m_comment->clear();
    m_email->clear();
}

void FeedbackDialog::setRating(int rating) {
    m_rating = rating;
    refresh();
}

void FeedbackDialog::close(std::function<void()> action) {
    closeThen(std::move(action));
}

void FeedbackDialog::submitFeedback() {
    // Repeats the conditions under which refresh() disables the button, so that no other route
    // here can send a form without a rating or send twice at once.
    if (m_rating == 0 || m_manager.isSubmittingFeedback())
        return;
    const QString comment = m_comment->toPlainText().trimmed();
    const QString email = m_email->text().trimmed();
    // A QCoro task starts at once and runs on after the returned object is dropped, so nothing
    // here waits for it. A blank email is passed as nullopt, not as an empty text.
    sendForm(m_manager, this, m_rating, comment, email.isEmpty() ? std::nullopt : std::optional<QString>(email),
             [this](const QString& message) { showError(message); });
}

// At most one alert belongs to the form: an earlier one still open is dismissed before the new one
// appears.
void FeedbackDialog::showError(const QString& message) {
    if (m_errorAlert)
        m_errorAlert->dismiss();
    // The app's own error sheet, over this form, which stays with its entries for another try.
    m_errorAlert = ErrorDialog::present(message, {});
}

void FeedbackDialog::refresh() {
    // Stars up to the rating are filled: with 3, stars 1 to 3 are filled and 4 and 5 are outlines.
    for (StarButton* star : m_stars)
        star->setFilled(m_rating >= star->value());
    const bool hintShown = m_comment->document()->isEmpty();
    // isVisibleTo() tells whether the hint would show once the form does. Plain isVisible() would
    // be false for both states while the form is still hidden, as during construction.
    if (m_commentHint->isVisibleTo(this) != hintShown) {
        m_commentHint->setVisible(hintShown);
        // The sheet follows its content: the hint's line comes and goes rather than leaving a gap.
        if (isVisible() && !isDismissed())
            fitToContent();
    }
    // The sending state belongs to the manager, so a form opened while an earlier one is still
    // being sent also starts out as "Sending...".
    const bool sending = m_manager.isSubmittingFeedback();
    m_sendButton->setEnabled(m_rating > 0 && !sending);
    if (sending) {
        m_sendButton->setText(QStringLiteral("Sending..."));
        // Sets the ring at once, without waiting 80 ms for the first tick to replace the plane.
        m_sendButton->setIcon(spinnerIcon(m_spinnerAngle, devicePixelRatioF()));
        m_spinnerTimer->start();
    } else {
        // Stopped before the plane icon returns, or the next tick would draw the ring over it.
        m_spinnerTimer->stop();
        m_sendButton->setText(QStringLiteral("Send Feedback"));
        m_sendButton->setIcon(Icons::icon(QStringLiteral("paperplane.fill"), StandardColors::white()));
    }
    m_sendButton->setIconSize(QSize(12, 12));
}
