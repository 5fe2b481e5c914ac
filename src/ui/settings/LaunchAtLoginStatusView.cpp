/*
 * Builds the launch-at-login status display and the drawing helpers it shares with the compact
 * badge: symbol pixmaps, standard colours and a timer-driven spinner. The status view creates its
 * widgets once, then shows or hides them as the manager, the observer and the error handler
 * publish changes. Most signals go straight to refresh(), which reads all three sources anew;
 * changes to the recovery actions or their execution go through rebuildActions(), which recreates
 * the buttons and ends in refresh(). User clicks go to the error handler, never directly to the
 * widgets, so the display follows the handler's state. The last shown status, error and message
 * are remembered only to decide which parts fade in.
 */
#include "ui/settings/LaunchAtLoginStatusView.h"

#include "platform/base/Clock.h"
#include "services/LaunchAtLoginErrorHandler.h"
#include "services/LaunchAtLoginManager.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"
#include "ui/settings/RelativeTimeFormatter.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// 14 points leave a margin of one on each side of the 16 x 16 status cell.
constexpr int statusIconSize = 14;
constexpr int captionIconSize = 11;

// A rounded surface of `color` at 0.1 with a 1-point outline of it at 0.3 (corner radius 8, padding 8).
class TintedPanel : public QWidget {
public:
    explicit TintedPanel(const QColor& color, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen one unit wide covers half a unit on either side of its path. With the inset, a
        // panel 100 wide has its outline centred on 0.5 and 99.5, so the stroke ends at the
        // widget's edge and isn't clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(shape, withOpacity(m_color, 0.1));
        painter.setPen(QPen(withOpacity(m_color, 0.3), 1));
        painter.drawPath(shape);
    }

private:
    QColor m_color;
};

// The parent may be left null for a label that goes into a layout, since installing that layout on
// a widget gives the label its parent.
QLabel* label(const QString& objectName, const QFont& font, QWidget* parent = nullptr) {
    auto* text = new QLabel(parent);
    text->setObjectName(objectName);
    text->setFont(font);
    return text;
}

// Changes one role in a copy of the label's own palette, so its other colours stay as they were.
void setColor(QLabel* text, const QColor& color) {
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, color);
    text->setPalette(palette);
}

// Fades `view` in with the standard animation. Only the painting catches up: the view's state is final at once, and
// the effect goes away when the fade ends.
void fadeIn(QWidget* view) {
    // A widget that is hidden, itself or through an ancestor, gets no fade. This covers the
    // refresh() calls made during construction, and an error or success panel that has just been
    // hidden because its content went away.
    if (!view->isVisible())
        return;
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0);
    // The view owns the effect, and installing a new one deletes the one before. A second fade on
    // the same view therefore takes the place of the first.
    view->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", view);
    DesignSystem::Animation::standard().applyTo(fade);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The effect is tracked through a QPointer and compared with the installed one, so that the
    // end of an older fade can't remove the effect of a newer one. Clearing it also deletes it and
    // returns the view to normal painting.
    QObject::connect(fade, &QAbstractAnimation::finished, view, [view, effect = QPointer(effect)] {
        if (effect && view->graphicsEffect() == effect)
            view->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Gives the look from the synchronization status alone; isEnabled matters only when the status is
// synchronized. statusLook() puts the error and busy rules on top.
LaunchAtLoginStatusLook syncStatusLook(SyncStatus status, bool isEnabled) {
    switch (status) {
    case SyncStatus::synchronized:
        return isEnabled ? LaunchAtLoginStatusLook{"Enabled", "checkmark.circle.fill", Colors::statusEnabled()}
                         : LaunchAtLoginStatusLook{"Disabled", "circle", Colors::statusDisabled()};
    case SyncStatus::outOfSync:
        return {"Out of sync", "exclamationmark.triangle.fill", Colors::statusWarning()};
    case SyncStatus::syncing:
        return {"Synchronizing...", "arrow.triangle.2.circlepath", Colors::statusInfo()};
    case SyncStatus::error:
        return {"Sync error", "xmark.circle.fill", Colors::statusError()};
    case SyncStatus::unknown:
        return {"Status unknown", "questionmark.circle.fill", Colors::textSecondary()};
    }
    // A value that none of the cases names gives an empty text and symbol name and an invalid
    // colour.
    return {};
}

} // namespace

namespace LaunchAtLoginViews {

QColor standardColor(StandardColorName name) {
    switch (name) {
    case StandardColorName::green:
        return StandardColors::green();
    case StandardColorName::orange:
        return StandardColors::orange();
    case StandardColorName::blue:
        return StandardColors::blue();
    case StandardColorName::red:
        return StandardColors::red();
    case StandardColorName::gray:
        return QColor(142, 142, 147);
    }
    // A name without a case above takes the secondary colour.
    return StandardColors::secondary();
}

QPixmap symbol(const QString& name, qreal size, const QColor& color) {
    QString drawn = name;
    // The set is asked first, so a "gear" of its own would be used as it is. Any other missing
    // name goes on to Icons::pixmap() unchanged.
    if (!Icons::contains(drawn) && drawn == QLatin1String("gear"))
        drawn = QStringLiteral("gearshape.fill");
    return Icons::pixmap(drawn, size, color);
}

} // namespace LaunchAtLoginViews

// The timer is only set up here; showEvent() starts it. The fixed size keeps layouts from
// stretching the circle.
LaunchAtLoginSpinner::LaunchAtLoginSpinner(int diameter, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_tint(tint)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("launchAtLoginSpinner"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("In progress"));
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms make a full turn in 12 steps, or about 600 ms. The remainder
        // keeps the angle between 0 and 330.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void LaunchAtLoginSpinner::setTint(const QColor& tint) {
    m_tint = tint;
    update();
}

void LaunchAtLoginSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the circle but not below 1.5: a diameter of 16 gives 2, and 12 gives
    // exactly 1.5.
    const qreal pen = qMax(1.5, m_diameter / 8.0);
    // A stroke reaches half its width beyond its path, so an inset of a whole pen width keeps the
    // ring and the arc's round cap inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(withOpacity(m_tint, 0.25), pen));
    painter.drawEllipse(circle);
    painter.setPen(QPen(m_tint, pen, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, with positive angles counter-clockwise. The
    // minus sign makes the arc turn clockwise as m_angle grows: at 30 it starts at -480 and spans
    // 1600, which is 100 degrees.
    painter.drawArc(circle, -m_angle * 16, 100 * 16);
}

void LaunchAtLoginSpinner::showEvent(QShowEvent*) {
    m_timer->start();
}

// Qt also sends this event when an ancestor is hidden, so a spinner in a hidden panel doesn't keep
// the timer running.
void LaunchAtLoginSpinner::hideEvent(QHideEvent*) {
    m_timer->stop();
}

// The three sources are kept by reference and must outlive the view. m_shownSyncStatus starts at
// the current status, so the first refresh() doesn't take it for a change.
LaunchAtLoginStatusView::LaunchAtLoginStatusView(LaunchAtLoginManager& manager, LaunchAtLoginSettingsObserver& observer,
                                                 EnhancedLaunchAtLoginErrorHandler& errorHandler,
                                                 bool showDetailedStatus, bool showRecoveryActions, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_observer(observer)
    , m_errorHandler(errorHandler)
    , m_showDetailedStatus(showDetailedStatus)
    , m_showRecoveryActions(showRecoveryActions)
    , m_shownSyncStatus(observer.syncStatus()) {
    setObjectName(QStringLiteral("launchAtLoginStatusView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The status line: a 16 x 16 cell with the symbol or a spinner, then the text.
    auto* main = new QHBoxLayout;
    main->setSpacing(8);
    auto* cell = new QWidget(this);
    // The fixed cell keeps the text in place when the symbol and the spinner swap.
    cell->setFixedSize(16, 16);
    auto* cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    m_statusIcon = new QLabel(cell);
    m_statusIcon->setObjectName(QStringLiteral("launchAtLoginStatusIcon"));
    m_statusIcon->setAlignment(Qt::AlignCenter);
    // 20 * 0.8 + 0.5 = 16.5, cut to 16, which fills the cell exactly.
    m_statusSpinner = new LaunchAtLoginSpinner(LaunchAtLoginSpinner::scaledDiameter(0.8), Colors::accent(), cell);
    cellLayout->addWidget(m_statusIcon, 0, Qt::AlignCenter);
    cellLayout->addWidget(m_statusSpinner, 0, Qt::AlignCenter);
    m_statusText = label(QStringLiteral("launchAtLoginStatusText"), Typography::statusText(), this);
    main->addWidget(cell);
    main->addWidget(m_statusText);
    main->addStretch(1);
    layout->addLayout(main);

    // The detail block.
    m_detail = new QWidget(this);
    m_detail->setObjectName(QStringLiteral("launchAtLoginDetail"));
    auto* detail = new QVBoxLayout(m_detail);
    detail->setContentsMargins(20, 0, 0, 0);
    detail->setSpacing(4);
    m_syncRow = new QWidget(m_detail);
    auto* syncRow = new QHBoxLayout(m_syncRow);
    syncRow->setContentsMargins(0, 0, 0, 0);
    syncRow->setSpacing(4);
    m_syncIcon = new QLabel(m_syncRow);
    m_syncIcon->setObjectName(QStringLiteral("launchAtLoginSyncIcon"));
    m_syncText = label(QStringLiteral("launchAtLoginSyncText"), Typography::captionText(), m_syncRow);
    syncRow->addWidget(m_syncIcon);
    syncRow->addWidget(m_syncText);
    syncRow->addStretch(1);
    m_lastUpdated = label(QStringLiteral("launchAtLoginLastUpdated"), Typography::captionText(), m_detail);
    setColor(m_lastUpdated, Colors::textSecondary());
    detail->addWidget(m_syncRow);
    detail->addWidget(m_lastUpdated);
    layout->addWidget(m_detail);

    // The error block.
    auto* errorContent = new QVBoxLayout;
    errorContent->setContentsMargins(8, 8, 8, 8);
    errorContent->setSpacing(8);
    auto* errorRow = new QHBoxLayout;
    errorRow->setSpacing(8);
    auto* errorIcon = new QLabel;
    errorIcon->setPixmap(
        LaunchAtLoginViews::symbol("exclamationmark.triangle.fill", statusIconSize, Colors::statusError()));
    errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
    auto* errorTexts = new QVBoxLayout;
    errorTexts->setSpacing(4);
    m_errorDescription = label(QStringLiteral("launchAtLoginErrorDescription"), Typography::captionText());
    m_errorDescription->setWordWrap(true);
    setColor(m_errorDescription, Colors::statusError());
    m_errorSuggestion = label(QStringLiteral("launchAtLoginErrorSuggestion"), Typography::captionText());
    m_errorSuggestion->setWordWrap(true);
    setColor(m_errorSuggestion, Colors::textSecondary());
    errorTexts->addWidget(m_errorDescription);
    errorTexts->addWidget(m_errorSuggestion);
    errorRow->addLayout(errorTexts, 1);
    errorContent->addLayout(errorRow);
    // Created without a parent, like the other widgets of this block; makePanel() brings them
    // under the panel. The layout is kept in a member because rebuildActions() empties and refills
    // it.
    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("launchAtLoginActions"));
    m_actionsLayout = new QHBoxLayout(m_actions);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(8);
    errorContent->addWidget(m_actions);
    m_error = makePanel(Colors::statusError(), errorContent);
    m_error->setObjectName(QStringLiteral("launchAtLoginError"));
    layout->addWidget(m_error);

    // The success block.
    auto* successContent = new QHBoxLayout;
    successContent->setContentsMargins(8, 8, 8, 8);
    successContent->setSpacing(8);
    auto* successIcon = new QLabel;
    successIcon->setPixmap(
        LaunchAtLoginViews::symbol("checkmark.circle.fill", statusIconSize, Colors::statusEnabled()));
    m_successText = label(QStringLiteral("launchAtLoginSuccessText"), Typography::captionText());
    setColor(m_successText, Colors::statusEnabled());
    auto* dismiss = new QToolButton;
    dismiss->setObjectName(QStringLiteral("launchAtLoginDismissSuccess"));
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(QIcon(LaunchAtLoginViews::symbol("xmark", captionIconSize, Colors::textSecondary())));
    dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The click only clears the message in the handler. The panel is hidden by the next refresh()
    // that finds no message.
    connect(dismiss, &QToolButton::clicked, &m_errorHandler, &EnhancedLaunchAtLoginErrorHandler::clearSuccessMessage);
    successContent->addWidget(successIcon);
    successContent->addWidget(m_successText);
    successContent->addStretch(1);
    successContent->addWidget(dismiss);
    m_success = makePanel(Colors::statusEnabled(), successContent);
    m_success->setObjectName(QStringLiteral("launchAtLoginSuccess"));
    layout->addWidget(m_success);

    const auto refreshView = [this] { refresh(); };
    connect(&m_manager, &LaunchAtLoginManager::isEnabledChanged, this, refreshView);
    connect(&m_manager, &LaunchAtLoginManager::isUpdatingChanged, this, refreshView);
    connect(&m_manager, &LaunchAtLoginManager::currentStateChanged, this, refreshView);
    connect(&m_observer, &LaunchAtLoginSettingsObserver::syncStatusChanged, this, refreshView);
    connect(&m_observer, &LaunchAtLoginSettingsObserver::isSyncingChanged, this, refreshView);
    connect(&m_errorHandler, &EnhancedLaunchAtLoginErrorHandler::currentErrorChanged, this, refreshView);
    connect(&m_errorHandler, &EnhancedLaunchAtLoginErrorHandler::successMessageChanged, this, refreshView);
    // These two signals change which buttons exist or whether they can be pressed, so a plain
    // refresh() wouldn't be enough.
    connect(&m_errorHandler, &EnhancedLaunchAtLoginErrorHandler::recoveryActionsChanged, this,
            &LaunchAtLoginStatusView::rebuildActions);
    connect(&m_errorHandler, &EnhancedLaunchAtLoginErrorHandler::isExecutingRecoveryChanged, this,
            &LaunchAtLoginStatusView::rebuildActions);
    rebuildActions();
    refresh();
}

// setLayout() makes the panel the parent of the layout and of the widgets in it, nested rows
// included. The content must therefore be complete in structure but not yet installed on another
// widget.
QWidget* LaunchAtLoginStatusView::makePanel(const QColor& color, QLayout* content) {
    auto* panel = new TintedPanel(color, this);
    panel->setLayout(content);
    return panel;
}

LaunchAtLoginStatusLook LaunchAtLoginStatusView::statusLook(bool handlerHasError, bool isUpdating, bool isSyncing,
                                                            SyncStatus syncStatus, bool isEnabled) {
    // An error hides the busy texts too: with isUpdating also true, the result is still "Error
    // occurred".
    if (handlerHasError)
        return {"Error occurred", "exclamationmark.triangle.fill", Colors::statusError()};
    LaunchAtLoginStatusLook look = syncStatusLook(syncStatus, isEnabled);
    // Updating wins when both flags are set. With a synchronized status and launch at login
    // enabled, the text becomes "Updating..." while the symbol and colour stay those of "Enabled".
    if (isUpdating)
        look.text = QStringLiteral("Updating...");
    else if (isSyncing)
        look.text = QStringLiteral("Synchronizing...");
    return look;
}

LaunchAtLoginStatusLook LaunchAtLoginStatusView::currentLook() const {
    return statusLook(m_errorHandler.currentError().has_value(), m_manager.isUpdating(), m_observer.isSyncing(),
                      m_observer.syncStatus(), m_manager.isEnabled());
}

// Redraws everything but the action buttons from the current state, so it can be called at any
// time and for any signal. Visibility is settled first and fades come last, because fadeIn() skips
// widgets that aren't visible.
void LaunchAtLoginStatusView::refresh() {
    const LaunchAtLoginStatusLook look = currentLook();
    // The error plays no part here, so the spinner can turn beside "Error occurred" while work
    // goes on.
    const bool busy = m_manager.isUpdating() || m_observer.isSyncing();
    m_statusSpinner->setVisible(busy);
    m_statusIcon->setVisible(!busy);
    m_statusIcon->setPixmap(LaunchAtLoginViews::symbol(look.icon, statusIconSize, look.color));
    m_statusIcon->setAccessibleName(look.icon);
    m_statusText->setText(look.text);
    setColor(m_statusText, look.color);

    const SyncStatus status = m_observer.syncStatus();
    const bool notSynchronized = status != SyncStatus::synchronized;
    // When synchronized, the block appears only during an update, and then with the "Last updated"
    // line alone, since the next line hides the synchronization row.
    m_detail->setVisible(m_showDetailedStatus && (notSynchronized || m_manager.isUpdating()));
    m_syncRow->setVisible(notSynchronized);
    const QColor syncColor = LaunchAtLoginViews::standardColor(SyncStatuses::statusColor(status));
    m_syncIcon->setPixmap(LaunchAtLoginViews::symbol(SyncStatuses::iconName(status), captionIconSize, syncColor));
    m_syncText->setText(SyncStatuses::description(status));
    setColor(m_syncText, syncColor);
    // Written afresh at every redraw: it advances only when something observed publishes.
    m_lastUpdated->setText(
        QStringLiteral("Last updated: ") +
        RelativeTimeFormatter::abbreviated(m_manager.currentState().lastUpdated, Clock::instance().now()));

    const std::optional<LaunchAtLoginError>& error = m_errorHandler.currentError();
    m_error->setVisible(error.has_value());
    // Without an error the labels keep their old text, unseen because their panel is hidden.
    if (error) {
        m_errorDescription->setText(error->errorDescription());
        m_errorSuggestion->setText(error->recoverySuggestion());
    }
    // The actions sit inside the error panel, so they are seen only while there is an error,
    // whatever this line sets.
    m_actions->setVisible(m_showRecoveryActions && !m_errorHandler.recoveryActions().isEmpty());

    const std::optional<QString>& message = m_errorHandler.successMessage();
    m_success->setVisible(message.has_value());
    m_successText->setText(message.value_or(QString()));

    // Each of the three animates on its own change; other redraws show at once.
    const std::optional<QString> shownError =
        error ? std::optional<QString>(error->errorDescription() + u'\n' + error->recoverySuggestion()) : std::nullopt;
    // Storing the status along with the fade means that a later redraw with the same status
    // doesn't start it again. The detail block fades only if the rules above left it visible.
    if (status != m_shownSyncStatus) {
        m_shownSyncStatus = status;
        fadeIn(m_statusIcon);
        fadeIn(m_statusText);
        fadeIn(m_detail);
    }
    // The description and suggestion are compared as one string, so a change in either starts the
    // fade. An error with two empty texts still gives a lone line break, which differs from the
    // empty optional that stands for no error.
    if (shownError != m_shownError) {
        m_shownError = shownError;
        fadeIn(m_error);
    }
    if (message != m_shownSuccess) {
        m_shownSuccess = message;
        fadeIn(m_success);
    }
}

// Recreates the whole row instead of matching old buttons to new actions. It needs
// m_actionsLayout, and the closing refresh() needs the other widgets, so the constructor calls it
// only after building them all.
void LaunchAtLoginStatusView::rebuildActions() {
    // takeAt() hands over the layout item but not the widget in it, so both are deleted. The
    // stretch at the end of the row has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_actionsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* title = label(QStringLiteral("launchAtLoginActionsTitle"), Typography::captionText(), m_actions);
    title->setText(QStringLiteral("Actions:"));
    setColor(title, Colors::textSecondary());
    m_actionsLayout->addWidget(title);

    const bool busy = m_errorHandler.isExecutingRecovery();
    bool first = true;
    int index = 0;
    for (const EnhancedLaunchAtLoginErrorHandler::RecoveryAction& action : m_errorHandler.recoveryActions()) {
        // The position counts skipped actions as well, so an object name matches the place in the
        // handler's list. For descriptions "A", "" and "C" the buttons are launchAtLoginAction0
        // and launchAtLoginAction2, with one separator between them.
        const int position = index++;
        if (action.description().isEmpty())
            continue;
        // Separators stand only between shown actions.
        if (!first) {
            auto* separator =
                label(QStringLiteral("launchAtLoginActionSeparator"), Typography::captionText(), m_actions);
            separator->setText(QStringLiteral("•"));
            setColor(separator, Colors::textSecondary());
            m_actionsLayout->addWidget(separator);
        }
        first = false;
        auto* button = new QToolButton(m_actions);
        button->setObjectName(QStringLiteral("launchAtLoginAction%1").arg(position));
        button->setText(action.description());
        button->setAccessibleName(action.description());
        button->setToolButtonStyle(action.iconName().isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        if (!action.iconName().isEmpty())
            button->setIcon(QIcon(LaunchAtLoginViews::symbol(action.iconName(), captionIconSize, Colors::accent())));
        buttonStyle(button, ButtonStyleModifier::ButtonStyleType::plain);
        button->setFont(Typography::captionText());
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Colors::accent());
        palette.setColor(QPalette::WindowText, Colors::accent());
        button->setPalette(palette);
        // While a recovery runs, the buttons stay in view but can't start another;
        // isExecutingRecoveryChanged brings the rebuild that enables them again.
        button->setEnabled(!busy);
        // The button outlives this loop, so its handler holds its own copy of the action. The
        // completion callback is empty because the view follows the handler through its signals.
        connect(button, &QToolButton::clicked, &m_errorHandler,
                [this, action] { m_errorHandler.executeRecoveryAction(action, [] {}); });
        m_actionsLayout->addWidget(button);
    }
    if (busy)
        m_actionsLayout->addWidget(
            new LaunchAtLoginSpinner(LaunchAtLoginSpinner::scaledDiameter(0.6), Colors::accent(), m_actions));
    m_actionsLayout->addStretch(1);
    // recoveryActionsChanged is connected only to this method, so the row's visibility, which
    // depends on the list being empty or not, must be brought up to date from here.
    refresh();
}
