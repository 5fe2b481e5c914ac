/*
 * Turns clicks on a settings switch into requests to the service manager and redraws the row from
 * what the manager reports. A click puts the switch back to the reported value and starts a
 * coroutine that asks for the change. The enabled and syncing signals both lead to refresh(),
 * which updates the switch, the progress text and the indicator. Errors reach the handler through
 * a subscription, successes straight from the coroutine.
 */
#include "ui/settings/LaunchAtLoginToggle.h"

#include "services/LaunchAtLoginErrorHandler.h"
#include "services/LaunchAtLoginPublishing.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "ui/design/Colors.h"
#include "ui/design/StatusViews.h"
#include "ui/design/Typography.h"
#include "ui/settings/LaunchAtLoginStatusView.h"
#include "ui/settings/PreferencesKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace {

// Returns the label it was given, so the call can sit inside addWidget().
QLabel* colored(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Runs the change and reports a success to the handler; a failure reaches it through the facade's error feed.
QCoro::Task<> changeRegistration(LaunchAtLoginServiceManager& serviceManager,
                                 QPointer<EnhancedLaunchAtLoginErrorHandler> handler, bool enabled) {
    try {
        co_await serviceManager.setLaunchAtLogin(enabled);
    } catch (const LaunchAtLoginError&) {
        co_return;
    }
    // The handler is a child of the row, which may be destroyed while the change is awaited; the
    // guarded pointer is null by then and the message is dropped.
    if (handler)
        handler->showSuccessMessage(enabled ? QStringLiteral("Launch at login enabled")
                                            : QStringLiteral("Launch at login disabled"));
}

} // namespace

LaunchAtLoginToggle::LaunchAtLoginToggle(LaunchAtLoginServiceManager& serviceManager, const QString& title,
                                         const QString& description, bool showStatusDetails, QWidget* parent)
    : QWidget(parent)
    , m_serviceManager(serviceManager)
    , m_errorHandler(new EnhancedLaunchAtLoginErrorHandler(this)) {
    setObjectName(QStringLiteral("launchAtLoginToggle"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("launchAtLoginTitle"));
    titleLabel->setFont(Typography::settingTitle());
    colored(titleLabel, Colors::text());
    auto* descriptionLabel = new QLabel(description);
    descriptionLabel->setObjectName(QStringLiteral("launchAtLoginDescription"));
    descriptionLabel->setFont(Typography::settingDescription());
    descriptionLabel->setWordWrap(true);
    colored(descriptionLabel, Colors::textSecondary());
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    // The texts have the only non-zero stretch factor in the row, so they take the spare width and
    // the status column stays at the trailing end.
    row->addLayout(texts, 1);
    row->addStretch(0);

    m_statusColumn = new QVBoxLayout;
    m_statusColumn->setSpacing(8);
    m_switch = new PreferencesToggle;
    m_switch->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    m_switch->setAccessibleName(title);
    m_statusColumn->addWidget(m_switch, 0, Qt::AlignHCenter);
    m_updating = new QWidget;
    m_updating->setObjectName(QStringLiteral("launchAtLoginUpdating"));
    auto* updating = new QHBoxLayout(m_updating);
    updating->setContentsMargins(0, 0, 0, 0);
    updating->setSpacing(4);
    updating->addWidget(new LaunchAtLoginSpinner(LaunchAtLoginSpinner::scaledDiameter(0.6), Colors::accent()));
    auto* updatingText = new QLabel(QStringLiteral("Updating..."));
    updatingText->setFont(Typography::captionText());
    updating->addWidget(colored(updatingText, Colors::accent()));
    m_statusColumn->addWidget(m_updating, 0, Qt::AlignHCenter);
    row->addLayout(m_statusColumn);
    layout->addLayout(row);

    if (showStatusDetails) {
        m_statusView = new LaunchAtLoginStatusView(serviceManager.manager(), serviceManager.observer(), *m_errorHandler,
                                                   true, true, this);
        layout->addWidget(m_statusView);
    }

    // The switch asks for a change; what it shows stays the registration the system last reported.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        // QAbstractButton has already flipped the switch here, while `checked` keeps the wanted
        // value. With the registration off, a click gives checked = true, the switch returns to
        // off and change(true) runs.
        m_switch->showValue(m_serviceManager.isEnabled());
        change(checked);
    });
    connect(&serviceManager, &LaunchAtLoginServiceManager::isEnabledChanged, this, &LaunchAtLoginToggle::refresh);
    connect(&serviceManager, &LaunchAtLoginServiceManager::isSyncingChanged, this, &LaunchAtLoginToggle::refresh);
    // The facade's error, the one it holds now included, feeds the handler.
    subscribe(&serviceManager, &LaunchAtLoginServiceManager::lastErrorChanged, &LaunchAtLoginServiceManager::lastError,
              this, [this](const std::optional<LaunchAtLoginError>& error) {
                  if (error)
                      m_errorHandler->handleError(*error);
                  else
                      m_errorHandler->clearError();
              });
    // The signals report later changes, so the first state is drawn here. The layouts must be
    // joined before this: showing m_updating without a parent would open it as a separate window.
    refresh();
}

// The task is not awaited: a QCoro task starts at once and runs on after its handle is gone, so
// this returns at the first suspension.
void LaunchAtLoginToggle::change(bool enabled) {
    changeRegistration(m_serviceManager, m_errorHandler, enabled);
}

// Reads both states afresh, so the two signals may arrive in either order. The switch is disabled
// while syncing, which keeps a second click from asking for another change meanwhile.
void LaunchAtLoginToggle::refresh() {
    const bool syncing = m_serviceManager.isSyncing();
    const bool enabled = m_serviceManager.isEnabled();
    m_switch->showValue(enabled);
    m_switch->setEnabled(!syncing);
    m_updating->setVisible(syncing);
    // Nulling the pointer matters because the syncing path builds no new indicator, and the next
    // call deletes through it again.
    delete m_indicator;
    m_indicator = nullptr;
    if (!syncing) {
        m_indicator = new StatusIndicator(enabled, QStringLiteral("Enabled"), QStringLiteral("Disabled"), true,
                                          StatusIndicator::StatusSize::small);
        m_indicator->setObjectName(QStringLiteral("launchAtLoginIndicator"));
        m_statusColumn->addWidget(m_indicator, 0, Qt::AlignHCenter);
    }
}
