/*
 * Draws a small tinted badge that gives the launch-at-login state as one word beside a symbol or
 * spinner. The service manager holds the state; its four connected signals lead to refresh(),
 * which takes a look from currentLook() and copies it to the child widgets. currentLook() only
 * passes the manager's values to the static badgeLook(), so the rules need neither a widget nor a
 * manager. The look isn't stored: paintEvent() asks for it again to tint the background.
 */
#include "ui/settings/LaunchAtLoginCompactBadge.h"

#include "services/LaunchAtLoginServiceManager.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

// The manager is kept by reference, so it must outlive the badge.
LaunchAtLoginCompactBadge::LaunchAtLoginCompactBadge(LaunchAtLoginServiceManager& serviceManager, QWidget* parent)
    : QWidget(parent)
    , m_serviceManager(serviceManager) {
    setObjectName(QStringLiteral("launchAtLoginBadge"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("launchAtLoginBadgeIcon"));
    // 20 * 0.6 + 0.5 = 12.5, cut to 12: as wide as the 12-point symbol whose place it takes.
    m_spinner = new LaunchAtLoginSpinner(LaunchAtLoginSpinner::scaledDiameter(0.6), Colors::textSecondary(), this);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("launchAtLoginBadgeText"));
    m_text->setFont(Typography::captionText());
    layout->addWidget(m_icon);
    layout->addWidget(m_spinner);
    layout->addWidget(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    const auto refreshView = [this] { refresh(); };
    connect(&serviceManager, &LaunchAtLoginServiceManager::lastErrorChanged, this, refreshView);
    connect(&serviceManager, &LaunchAtLoginServiceManager::isSyncingChanged, this, refreshView);
    connect(&serviceManager, &LaunchAtLoginServiceManager::syncStatusChanged, this, refreshView);
    connect(&serviceManager, &LaunchAtLoginServiceManager::isEnabledChanged, this, refreshView);
    // The signals report only later changes; this call sets the first text and hides either the
    // symbol or the spinner.
    refresh();
}

LaunchAtLoginStatusLook LaunchAtLoginCompactBadge::badgeLook(bool hasError, bool isSyncing, SyncStatus syncStatus,
                                                             bool isEnabled) {
    // Returning here keeps a running synchronization from turning "Error" into "Updating".
    if (hasError)
        return {"Error", "exclamationmark.triangle.fill", Colors::statusError()};
    LaunchAtLoginStatusLook look;
    switch (syncStatus) {
    case SyncStatus::synchronized:
        look = isEnabled ? LaunchAtLoginStatusLook{"Enabled", "checkmark.circle.fill", Colors::statusEnabled()}
                         : LaunchAtLoginStatusLook{"Disabled", "circle", Colors::statusDisabled()};
        break;
    case SyncStatus::outOfSync:
        look = {"Syncing", "exclamationmark.triangle.fill", Colors::statusWarning()};
        break;
    case SyncStatus::syncing:
        look = {"Updating", "arrow.triangle.2.circlepath", Colors::statusInfo()};
        break;
    case SyncStatus::error:
        look = {"Error", "xmark.circle.fill", Colors::statusError()};
        break;
    case SyncStatus::unknown:
        look = {"Unknown", "questionmark.circle.fill", Colors::textSecondary()};
        break;
    }
    // Synchronized, enabled and syncing gives "Updating" in the enabled colour, which refresh()
    // also hands to the spinner.
    if (isSyncing)
        look.text = QStringLiteral("Updating");
    return look;
}

LaunchAtLoginStatusLook LaunchAtLoginCompactBadge::currentLook() const {
    return badgeLook(m_serviceManager.lastError().has_value(), m_serviceManager.isSyncing(),
                     m_serviceManager.syncStatus(), m_serviceManager.isEnabled());
}

void LaunchAtLoginCompactBadge::refresh() {
    const LaunchAtLoginStatusLook look = currentLook();
    const bool syncing = m_serviceManager.isSyncing();
    m_spinner->setVisible(syncing);
    m_spinner->setTint(look.color);
    m_icon->setVisible(!syncing);
    m_icon->setPixmap(LaunchAtLoginViews::symbol(look.icon, 12, look.color));
    m_text->setText(look.text);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, look.color);
    m_text->setPalette(palette);
    setAccessibleName(QStringLiteral("Launch at login: ") + look.text);
    // The background gets its colour in paintEvent(), so the badge itself must be repainted, not
    // just its labels.
    update();
}

void LaunchAtLoginCompactBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, withOpacity(currentLook().color, 0.15));
}
