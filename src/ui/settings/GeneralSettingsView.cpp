/*
 * Lays out the settings for launch at login, auto-lock by minutes or on sleep, and smart auto-lock
 * rules, followed by the support and update blocks. A control's handler passes the change to the
 * manager concerned, to the settings store, or to both. Their change signals lead back to one
 * refresh, which reads the state afresh and redraws all the controls, so a change made elsewhere
 * shows up the same way as a click here. Refresh itself writes to widgets alone. The constructor
 * creates the widgets before it connects those signals and calls refresh for the first time, since
 * refresh uses them without null checks.
 */
#include "ui/settings/GeneralSettingsView.h"

#include "platform/base/AppError.h"
#include "platform/store/SettingsStore.h"
#include "services/AutoLockManager.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "services/SmartAutoLockManager.h"
#include "services/SmartAutoLockRules.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/SupportUpdateBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>

namespace {

// The bounds serve twice, as the stepper's range and as the clamp in refresh, so the label and the
// stepper agree on the number shown.
constexpr int kMinimumMinutes = 1;
constexpr int kMaximumMinutes = 120;

// Written once the registration has changed, and watched by the constructor's store connection,
// which redraws the switch.
const QString kStartAtLoginKey = QStringLiteral("startAtLogin");

QWidget* divider() {
    auto* line = PreferencesKit::rowSeparator();
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

QLabel* blockTitle(const QString& text) {
    return PreferencesKit::label(text, PreferencesKit::font(14, QFont::Medium), Colors::textPrimary(),
                                 QStringLiteral("blockTitle"));
}

// A row: the widgets with a flexible space before the last one, centred vertically.
QWidget* row(QWidget* leading, QWidget* trailing, const QString& objectName) {
    // Created without a parent: the layout it is added to gives it one and with it an owner. The
    // two widgets passed in become its children in the same way.
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(leading, 0, Qt::AlignVCenter);
    line->addStretch(1);
    line->addWidget(trailing, 0, Qt::AlignVCenter);
    return widget;
}

// The registration change runs while the window stays responsive; each flip is a task of its own.
QCoro::Task<> changeLaunchAtLogin(bool enabled, QPointer<QObject> view, std::function<void(const QString&)> report) {
    // The parameters are taken by value because the coroutine can still be running after the click
    // handler has returned. The view may be destroyed during the wait, so it is tested before a
    // failure is reported; the setting is stored either way, as it records the registration and
    // not the view.
    try {
        co_await LaunchAtLoginServiceManager::shared().setLaunchAtLogin(enabled);
        // Only a registration that changed is recorded as the user's setting.
        SettingsStore::shared().setValue(kStartAtLoginKey, enabled);
    } catch (const AppError& error) {
        // Nothing has to be undone on screen after a failure, because launchAtLoginChanged has
        // already put the switch back to the registered state.
        if (view && report)
            report(error.message());
    } catch (const std::exception& error) {
        if (view && report)
            report(QString::fromUtf8(error.what()));
    }
}

} // namespace

GeneralSettingsView::GeneralSettingsView(std::function<void(const QString&)> reportError, QWidget* parent)
    : QWidget(parent)
    , m_reportError(std::move(reportError)) {
    setObjectName(QStringLiteral("generalSettings"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    // 1. Launch at login.
    m_launchToggle = new PreferencesToggle;
    m_launchToggle->setObjectName(QStringLiteral("startAtLogin"));
    m_launchToggle->setAccessibleName(QStringLiteral("Launch at login"));
    m_launchToggle->setAccessibleDescription(
        QStringLiteral("When enabled, Cobaltwren will start automatically when you sign into your computer"));
    // The switches are connected through clicked, which Qt emits when the button is activated but
    // not when setChecked changes its state. With toggled, drawing a state could be taken for a
    // choice by the user.
    connect(m_launchToggle, &QAbstractButton::clicked, this, &GeneralSettingsView::launchAtLoginChanged);
    stack->addWidget(PreferencesKit::settingRow(
        QStringLiteral("Launch at login"),
        QStringLiteral("Automatically launch Cobaltwren when signing into your computer"), m_launchToggle));
    stack->addWidget(divider());

    // 3. Auto-lock.
    auto* autoLock = new QWidget;
    autoLock->setObjectName(QStringLiteral("autoLockBlock"));
    auto* autoLockColumn = new QVBoxLayout(autoLock);
    autoLockColumn->setContentsMargins(0, 0, 0, 0);
    autoLockColumn->setSpacing(12);
    m_autoLockToggle = new PreferencesToggle;
    m_autoLockToggle->setObjectName(QStringLiteral("autoLockToggle"));
    m_autoLockToggle->setAccessibleName(QStringLiteral("Auto-Lock"));
    // The lambda captures nothing, yet `this` is given as context so that the connection ends with
    // the view. The minutes row is not touched here; it appears or disappears when the manager's
    // change signal brings refresh.
    connect(m_autoLockToggle, &QAbstractButton::clicked, this,
            [](bool enabled) { AutoLockManager::shared().setAutoLockEnabled(enabled); });
    autoLockColumn->addWidget(
        row(blockTitle(QStringLiteral("Auto-Lock")), m_autoLockToggle, QStringLiteral("autoLockRow")));

    m_minutesLabel = PreferencesKit::label(QString(), Typography::body(), Colors::textSecondary(),
                                           QStringLiteral("autoLockMinutesLabel"));
    m_minutesStepper = new QSpinBox;
    m_minutesStepper->setObjectName(QStringLiteral("autoLockMinutesStepper"));
    m_minutesStepper->setRange(kMinimumMinutes, kMaximumMinutes);
    m_minutesStepper->setSingleStep(1);
    m_minutesStepper->setAccessibleName(QStringLiteral("Auto-lock minutes"));
    m_minutesStepper->setAlignment(Qt::AlignRight);
    m_minutesStepper->setMinimumWidth(72);
    {
        // Light text on the panel colour, so the number reads on the dark card.
        QPalette palette = m_minutesStepper->palette();
        // These three roles cover the backgrounds and the next three the text drawn on them, so a
        // role changed in one group needs its partner in the other to stay readable.
        for (auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
            palette.setColor(role, Colors::bgBody());
        for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            palette.setColor(role, Colors::textPrimary());
        m_minutesStepper->setPalette(palette);
    }
    // Connected after setRange on purpose. A new QSpinBox holds 0, and setting the range 1 to 120
    // moves it to 1 and emits valueChanged; connected earlier, minutesStepped would save 1 as the
    // user's choice each time the tab is built.
    connect(m_minutesStepper, &QSpinBox::valueChanged, this, &GeneralSettingsView::minutesStepped);
    m_minutesRow = row(m_minutesLabel, m_minutesStepper, QStringLiteral("autoLockMinutesRow"));
    autoLockColumn->addWidget(m_minutesRow);

    m_lockOnSleepToggle = new PreferencesToggle(QStringLiteral("Lock when the computer sleeps"));
    m_lockOnSleepToggle->setObjectName(QStringLiteral("lockOnSleepToggle"));
    m_lockOnSleepToggle->setAccessibleName(QStringLiteral("Lock when the computer sleeps"));
    connect(m_lockOnSleepToggle, &QAbstractButton::clicked, this, &GeneralSettingsView::lockOnSleepChanged);
    autoLockColumn->addWidget(m_lockOnSleepToggle);
    stack->addWidget(autoLock);
    stack->addWidget(divider());

    // 5. Smart auto-lock.
    auto* smart = new QWidget;
    smart->setObjectName(QStringLiteral("smartAutoLockBlock"));
    auto* smartColumn = new QVBoxLayout(smart);
    smartColumn->setContentsMargins(0, 0, 0, 0);
    smartColumn->setSpacing(12);
    m_smartToggle = new PreferencesToggle;
    m_smartToggle->setObjectName(QStringLiteral("smartAutoLockToggle"));
    m_smartToggle->setAccessibleName(QStringLiteral("Smart Auto-Lock"));
    connect(m_smartToggle, &QAbstractButton::clicked, this,
            [](bool enabled) { SmartAutoLockManager::shared().setEnabled(enabled); });
    smartColumn->addWidget(
        row(blockTitle(QStringLiteral("Smart Auto-Lock")), m_smartToggle, QStringLiteral("smartAutoLockRow")));
    smartColumn->addWidget(PreferencesKit::label(QStringLiteral("Advanced auto-lock rules for system events"),
                                                 Typography::body(), Colors::textSecondary(),
                                                 QStringLiteral("smartAutoLockDescription"), true));
    // The rules sit in a widget of their own so that refresh can hide them together while smart
    // auto-lock is off. Hiding leaves their values as they are.
    m_rules = new QWidget;
    m_rules->setObjectName(QStringLiteral("smartAutoLockRules"));
    auto* rules = new QVBoxLayout(m_rules);
    rules->setContentsMargins(16, 0, 0, 0);
    rules->setSpacing(8);
    // Each rule row changes its one field of the rules in force; every other field passes through.
    const auto rule = [this, rules](const QString& title, const QString& name, bool SmartAutoLockRules::*field) {
        // The member pointer is captured by value, so one lambda serves all three rows: the row
        // given lockOnScreenSaver reads and writes that field and no other.
        rules->addWidget(smartAutoLockRule(
            title, name, [field] { return SmartAutoLockManager::shared().rules().*field; },
            [field](bool value) {
                // The rules are fetched at the click, not when the row is built. If screen lock
                // was switched on in the meantime, a click on the screen saver row carries that
                // change along instead of overwriting it with an old copy.
                SmartAutoLockRules updated = SmartAutoLockManager::shared().rules();
                updated.*field = value;
                SmartAutoLockManager::shared().updateRules(updated);
            }));
    };
    rule(QStringLiteral("Lock on user logout/switch"), QStringLiteral("lockOnUserSwitch"),
         &SmartAutoLockRules::lockOnUserSwitch);
    rule(QStringLiteral("Lock on screen lock"), QStringLiteral("lockOnSystemLock"),
         &SmartAutoLockRules::lockOnSystemLock);
    rule(QStringLiteral("Lock on screen saver"), QStringLiteral("lockOnScreenSaver"),
         &SmartAutoLockRules::lockOnScreenSaver);
    smartColumn->addWidget(m_rules);
    stack->addWidget(smart);

    // 6 to 9: the support and update blocks.
    m_supportSlot = new QWidget;
    m_supportSlot->setObjectName(QStringLiteral("generalSupportSlot"));
    auto* support = new QVBoxLayout(m_supportSlot);
    support->setContentsMargins(0, 0, 0, 0);
    support->setSpacing(16);
    stack->addWidget(m_supportSlot);
    support->addWidget(new SupportUpdateBlocks);

    // A single click may reach refresh through more than one of these connections, which costs a
    // redraw and changes nothing else.
    auto& launch = LaunchAtLoginServiceManager::shared();
    connect(&launch, &LaunchAtLoginServiceManager::isEnabledChanged, this, &GeneralSettingsView::refresh);
    auto& autoLockManager = AutoLockManager::shared();
    connect(&autoLockManager, &AutoLockManager::isAutoLockEnabledChanged, this, &GeneralSettingsView::refresh);
    connect(&autoLockManager, &AutoLockManager::autoLockMinutesChanged, this, &GeneralSettingsView::refresh);
    connect(&autoLockManager, &AutoLockManager::lockOnSleepChanged, this, &GeneralSettingsView::refresh);
    auto& smartManager = SmartAutoLockManager::shared();
    connect(&smartManager, &SmartAutoLockManager::isEnabledChanged, this, &GeneralSettingsView::refresh);
    connect(&smartManager, &SmartAutoLockManager::rulesChanged, this, &GeneralSettingsView::refresh);
    // A setting written elsewhere (another window, the view model) redraws the tab.
    connect(&SettingsStore::shared(), &SettingsStore::valueChanged, this, [this](const QString& key) {
        // Other keys are ignored, so unrelated settings don't redraw the tab. The two on/off
        // states of auto-lock and smart auto-lock are not in this list; they arrive through their
        // managers' signals above.
        if (key == QLatin1String(AutoLockManager::autoLockMinutesKey) ||
            key == QLatin1String(AutoLockManager::lockOnSleepKey) || key == kStartAtLoginKey)
            refresh();
    });
    refresh();
}

// Gives "Lock after 1 minute of inactivity" for 1 and "Lock after 5 minutes of inactivity" for 5.
// The second arg fills %2 with nothing or with an "s".
QString GeneralSettingsView::minutesText(qint64 minutes) {
    return QStringLiteral("Lock after %1 minute%2 of inactivity")
        .arg(minutes)
        .arg(minutes == 1 ? QString() : QStringLiteral("s"));
}

// Builds one rule row and also registers how to redraw it, so a new rule needs no change in
// refresh. `set` runs on a click, `value` on each redraw.
QWidget* GeneralSettingsView::smartAutoLockRule(const QString& title, const QString& objectName,
                                                std::function<bool()> value, std::function<void(bool)> set) {
    auto* toggle = new PreferencesToggle;
    toggle->setObjectName(objectName);
    toggle->setAccessibleName(title);
    toggle->setScale(0.8);
    connect(toggle, &QAbstractButton::clicked, this, [set](bool on) { set(on); });
    // Holds the plain toggle pointer, so a rule row must not be deleted while the view still
    // refreshes.
    m_ruleRefreshers << [toggle, value] { toggle->showValue(value()); };
    auto* label =
        PreferencesKit::label(title, PreferencesKit::font(13), Colors::textSecondary(), QStringLiteral("ruleTitle"));
    return row(label, toggle, objectName + QStringLiteral("Row"));
}

void GeneralSettingsView::refresh() {
    // Drawing a control could set off a signal that leads back here. Such a nested call is
    // dropped, and the outer one carries on to the end.
    if (m_refreshing)
        return;
    m_refreshing = true;
    auto& autoLock = AutoLockManager::shared();
    m_launchToggle->showValue(LaunchAtLoginServiceManager::shared().isEnabled());
    m_autoLockToggle->showValue(autoLock.isAutoLockEnabled());

    // The minutes in force (a stored 0 or nothing is 5 for the manager), held to the stepper's range on screen;
    // only a step by the user writes them.
    const qint64 minutes = autoLock.getEffectiveAutoLockMinutes();
    // Minutes of 240 appear as 120 and the manager keeps 240. The clamp runs on the 64-bit value,
    // so the cast to int cannot overflow.
    const int shown = int(std::clamp<qint64>(minutes, kMinimumMinutes, kMaximumMinutes));
    {
        // Without the blocker, setValue would emit valueChanged and minutesStepped would save the
        // number on screen, turning that 240 into a stored 120 merely because the tab was drawn.
        const QSignalBlocker blocker(m_minutesStepper);
        m_minutesStepper->setValue(shown);
    }
    m_minutesLabel->setText(minutesText(shown));
    m_minutesRow->setVisible(autoLock.isAutoLockEnabled());

    // Read from the store rather than from the manager, with off as the state when nothing is
    // stored. That is why lockOnSleepChanged has to write the store as well.
    m_lockOnSleepToggle->showValue(SettingsStore::shared().boolValue(AutoLockManager::lockOnSleepKey, false));
    m_smartToggle->showValue(SmartAutoLockManager::shared().isEnabled());
    m_rules->setVisible(SmartAutoLockManager::shared().isEnabled());
    for (const auto& refreshRule : m_ruleRefreshers)
        refreshRule();
    m_refreshing = false;
}

void GeneralSettingsView::launchAtLoginChanged(bool enabled) {
    // The switch shows the registration, so it stays where it was until the registration has changed.
    m_launchToggle->showValue(LaunchAtLoginServiceManager::shared().isEnabled());
    // The task is not awaited, so the handler returns while the change goes on. On success the
    // switch moves when the manager's signal or the stored key triggers refresh.
    changeLaunchAtLogin(enabled, QPointer<QObject>(this), m_reportError);
}

// Reached by the user's input alone, as refresh blocks the stepper's signals, so the value lies
// within 1 to 120. QSpinBox reports while typing by default: entering 45 over the old number
// passes 4 and then 45 through here. The store keeps the choice and the manager is told the new
// interval directly.
void GeneralSettingsView::minutesStepped(int minutes) {
    SettingsStore::shared().setValue(AutoLockManager::autoLockMinutesKey, minutes);
    AutoLockManager::shared().updateAutoLockInterval(minutes);
}

void GeneralSettingsView::lockOnSleepChanged(bool enabled) {
    SettingsStore::shared().setValue(AutoLockManager::lockOnSleepKey, enabled);
    AutoLockManager::shared().updateLockOnSleep(enabled);
}
