/*
 * Keeps an editable copy of the stored settings and judges it as it changes. A setter takes the
 * value even when it is bad, runs that setting's own rule at once and marks the copy unsaved; some
 * setters also restart a timer whose timeout rebuilds both issue lists, joint rules included.
 * Nothing reaches the store before saveSettings, which is held back by errors but not by warnings.
 * The fingerprint reader answers asynchronously, so its rule stays silent until the first answer.
 */
#include "ui/settings/SettingsViewModel.h"

#include "platform/base/Clock.h"
#include "platform/desktop/BiometricAuthenticator.h"
#include "platform/store/SettingsStore.h"
#include "ui/design/Colors.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Both limits are inclusive: 1 and 120 pass, 0 and 121 are errors.
constexpr qint64 kMinimumMinutes = 1;
constexpr qint64 kMaximumMinutes = 120;
// Advice, not a limit: 3 minutes gets a warning but can still be saved.
constexpr qint64 kRecommendedMinimumMinutes = 5;
// Compared with a strict "greater than", so 60 minutes does not count as long and 61 does.
constexpr qint64 kLongAutoLockThreshold = 60;
const QStringList kValidAppearanceModes{QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};

// Asks the reader; an error counts as "not available".
QCoro::Task<> askTouchID(QPointer<SettingsViewModel> model, std::function<void(bool)> answer) {
    bool available = false;
    try {
        available = co_await BiometricAuthenticator::shared().canEvaluate();
    } catch (...) {
        available = false;
    }
    // The model may have been destroyed during the wait. This check is what lets the callback use
    // its own pointer to the model without testing it again.
    if (model)
        answer(available);
}

} // namespace

const QList<ValidationSeverity>& Validation::allSeverities() {
    // The list is built on the first call and lives until the program ends, so callers may keep
    // the reference.
    static const QList<ValidationSeverity> all{ValidationSeverity::error, ValidationSeverity::warning,
                                               ValidationSeverity::info};
    return all;
}

QString Validation::iconName(ValidationSeverity severity) {
    switch (severity) {
    case ValidationSeverity::error:
        return QStringLiteral("xmark.circle.fill");
    case ValidationSeverity::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case ValidationSeverity::info:
        return QStringLiteral("info.circle.fill");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler point out an enumerator added later.
    return QString();
}

QColor Validation::color(ValidationSeverity severity) {
    switch (severity) {
    case ValidationSeverity::error:
        return Colors::statusError();
    case ValidationSeverity::warning:
        return Colors::statusWarning();
    case ValidationSeverity::info:
        return Colors::statusInfo();
    }
    return QColor();
}

StatusIndicator::StatusType statusType(ValidationStatus status) {
    switch (status) {
    case ValidationStatus::valid:
        return StatusIndicator::StatusType::enabled;
    case ValidationStatus::warning:
        return StatusIndicator::StatusType::warning;
    case ValidationStatus::error:
        return StatusIndicator::StatusType::error;
    }
    return StatusIndicator::StatusType::enabled;
}

SettingsViewModel::SettingsViewModel(SettingsStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store ? store : &SettingsStore::shared())
    , m_debounce(new QTimer(this)) {
    setupValidation();
    checkSystemCapabilities();
    loadSettings();
}

SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::setupValidation() {
    // The debounced full pass: every assignment of a watched setting restarts the wait, so a burst yields one pass.
    m_debounce->setSingleShot(true);
    connect(m_debounce, &QTimer::timeout, this, &SettingsViewModel::validateAllSettings);
    // The joint stream emits once when subscribed.
    m_debounce->start(Clock::instance().duration(300ms));
}

void SettingsViewModel::checkSystemCapabilities() {
    QPointer<SettingsViewModel> self(this);
    // The reader may answer after loading and the first full pass: its answer is what the Touch ID rule judges by.
    askTouchID(self, [self](bool available) {
        // Must be set before validateTouchID below, which otherwise returns without judging.
        self->m_capabilitiesKnown = true;
        if (self->m_touchIDAvailable != available) {
            self->m_touchIDAvailable = available;
            emit self->touchIDAvailableChanged();
        }
        self->m_systemAppearanceSupported = true;
        // Runs even when availability did not change: a first answer equal to the member's
        // starting value still has to be judged.
        self->validateTouchID();
    });
}

void SettingsViewModel::loadSettings() {
    // The fallback is used only when the store has no value for the key; a stored false is kept.
    const auto boolOr = [this](const char* key, bool fallback) { return m_store->boolValue(key).value_or(fallback); };
    // Loading goes through the setters so that stored values are judged like typed ones: a stored
    // 200 is taken over and listed as an error.
    setAutoLockMinutes(m_store->intValue(autoLockMinutesKey).value_or(5));
    setLockOnSleep(boolOr(lockOnSleepKey, true));
    setStartAtLogin(boolOr(startAtLoginKey, false));
    setHideMenuBarIcon(boolOr(hideMenuBarIconKey, false));
    setEnableTouchID(boolOr(enableTouchIDKey, true));
    setEnforceStrongPasswords(boolOr(enforceStrongPasswordsKey, true));
    setAppearanceMode(m_store->stringValue(appearanceModeKey).value_or(QStringLiteral("system")));
    // Has to come last, since each setter above raises the unsaved flag.
    setHasUnsavedChanges(false);
}

// The common tail of the setters, called after the rule has run, so that slots on settingsChanged
// see the new value, its issues and the raised flag. It does not compare old and new: assigning
// the same value again also signals and marks the copy unsaved.
void SettingsViewModel::assigned(bool watched) {
    if (watched)
        m_debounce->start(Clock::instance().duration(300ms));
    setHasUnsavedChanges(true);
    emit settingsChanged();
}

void SettingsViewModel::setAutoLockMinutes(qint64 value) {
    m_autoLockMinutes = value;
    validateAutoLockMinutes();
    assigned(true);
}

void SettingsViewModel::setLockOnSleep(bool value) {
    m_lockOnSleep = value;
    validateLockOnSleep();
    assigned(true);
}

void SettingsViewModel::setStartAtLogin(bool value) {
    m_startAtLogin = value;
    validateStartAtLogin();
    // False leaves the timer alone: this change does not by itself schedule a full pass.
    assigned(false);
}

void SettingsViewModel::setHideMenuBarIcon(bool value) {
    m_hideMenuBarIcon = value;
    validateHideMenuBarIcon();
    assigned(false);
}

void SettingsViewModel::setEnableTouchID(bool value) {
    m_enableTouchID = value;
    validateTouchID();
    assigned(true);
}

void SettingsViewModel::setEnforceStrongPasswords(bool value) {
    m_enforceStrongPasswords = value;
    validateEnforceStrongPasswords();
    assigned(true);
}

void SettingsViewModel::setAppearanceMode(const QString& value) {
    m_appearanceMode = value;
    validateAppearanceMode();
    assigned(false);
}

void SettingsViewModel::setHasUnsavedChanges(bool value) {
    // Signals only on a real change, so a burst of setters announces the unsaved state once.
    if (m_hasUnsavedChanges == value)
        return;
    m_hasUnsavedChanges = value;
    emit hasUnsavedChangesChanged();
}

void SettingsViewModel::setIsValidating(bool value) {
    if (m_isValidating == value)
        return;
    m_isValidating = value;
    emit isValidatingChanged();
}

void SettingsViewModel::validateAutoLockMinutes() {
    const QString key = QString::fromLatin1(autoLockMinutesKey);
    // Clearing first lets the rule run any number of times without piling up duplicates; the other
    // rules start the same way.
    clearValidationIssues(key);
    if (m_autoLockMinutes < kMinimumMinutes)
        addValidationError(key, QStringLiteral("Auto-lock time must be at least %1 minute").arg(kMinimumMinutes),
                           ValidationSeverity::error);
    if (m_autoLockMinutes > kMaximumMinutes)
        addValidationError(key, QStringLiteral("Auto-lock time cannot exceed %1 minutes").arg(kMaximumMinutes),
                           ValidationSeverity::error);
    // Not exclusive with the minimum check: 0 gets both the error and this warning, 3 only the
    // warning.
    if (m_autoLockMinutes < kRecommendedMinimumMinutes)
        addValidationWarning(key,
                             QStringLiteral("For better security, consider setting auto-lock to at least %1 minutes")
                                 .arg(kRecommendedMinimumMinutes),
                             ValidationSeverity::warning);
}

void SettingsViewModel::validateLockOnSleep() {
    const QString key = QString::fromLatin1(lockOnSleepKey);
    clearValidationIssues(key);
    if (!m_lockOnSleep)
        addValidationWarning(
            key, QStringLiteral("Disabling lock on sleep may reduce security when your computer goes to sleep"),
            ValidationSeverity::warning);
}

void SettingsViewModel::validateStartAtLogin() {
    // There is no rule for this setting by itself; it matters only in the joint check with the
    // hidden tray icon.
    clearValidationIssues(QString::fromLatin1(startAtLoginKey));
}

void SettingsViewModel::validateHideMenuBarIcon() {
    const QString key = QString::fromLatin1(hideMenuBarIconKey);
    clearValidationIssues(key);
    if (m_hideMenuBarIcon)
        addValidationWarning(key,
                             QStringLiteral("Hiding the tray icon will make it harder to access Cobaltwren quickly"),
                             ValidationSeverity::info);
}

void SettingsViewModel::validateTouchID() {
    const QString key = QString::fromLatin1(enableTouchIDKey);
    // Comes before the early return, so an earlier verdict is dropped in either case.
    clearValidationIssues(key);
    // Until the reader's first answer there is nothing to judge by.
    if (!m_capabilitiesKnown)
        return;
    // The switch and the reader are judged together: on without a reader is an error, off with a
    // reader is a hint, and the two matching cases list nothing.
    if (m_enableTouchID && !m_touchIDAvailable)
        addValidationError(key,
                           QStringLiteral("No fingerprint reader was found, or no finger is enrolled: enroll one in "
                                          "your desktop's settings or with fprintd-enroll"),
                           ValidationSeverity::error);
    if (!m_enableTouchID && m_touchIDAvailable)
        addValidationWarning(key, QStringLiteral("Fingerprint unlocking provides convenient and secure authentication"),
                             ValidationSeverity::info);
}

void SettingsViewModel::validateEnforceStrongPasswords() {
    const QString key = QString::fromLatin1(enforceStrongPasswordsKey);
    clearValidationIssues(key);
    if (!m_enforceStrongPasswords)
        addValidationWarning(key, QStringLiteral("Weak passwords may compromise the security of your protected files"),
                             ValidationSeverity::warning);
}

void SettingsViewModel::validateAppearanceMode() {
    const QString key = QString::fromLatin1(appearanceModeKey);
    clearValidationIssues(key);
    // The match is exact: "dark" passes, "Dark" is an error.
    if (!kValidAppearanceModes.contains(m_appearanceMode, Qt::CaseSensitive))
        addValidationError(key, QStringLiteral("Invalid appearance mode selected"), ValidationSeverity::error);
}

// Rules that span two settings, filed under keys of their own. Nothing is cleared here, so the
// lists must be emptied beforehand, as validateAllSettings does; a second call without that would
// add each warning twice.
void SettingsViewModel::validateSettingDependencies() {
    if (!m_enableTouchID && !m_enforceStrongPasswords)
        addValidationWarning(
            QStringLiteral("security"),
            QStringLiteral(
                "Consider enabling either fingerprint unlocking or strong password enforcement for better security"),
            ValidationSeverity::warning);
    // 90 minutes with lock on sleep off gives the hint; 60 minutes, or lock on sleep on, does not.
    if (m_autoLockMinutes > kLongAutoLockThreshold && !m_lockOnSleep)
        addValidationWarning(
            QStringLiteral("autoLock"),
            QStringLiteral("With long auto-lock times, consider enabling lock on sleep for better security"),
            ValidationSeverity::info);
    if (m_hideMenuBarIcon && !m_startAtLogin)
        addValidationWarning(
            QStringLiteral("accessibility"),
            QStringLiteral("If you hide the tray icon, consider enabling startup at login for easier access"),
            ValidationSeverity::info);
}

// A name that matches no setting key runs no rule and leaves the lists as they are.
void SettingsViewModel::runRule(const QString& setting) {
    if (setting == QLatin1String(autoLockMinutesKey))
        validateAutoLockMinutes();
    else if (setting == QLatin1String(lockOnSleepKey))
        validateLockOnSleep();
    else if (setting == QLatin1String(startAtLoginKey))
        validateStartAtLogin();
    else if (setting == QLatin1String(hideMenuBarIconKey))
        validateHideMenuBarIcon();
    else if (setting == QLatin1String(enableTouchIDKey))
        validateTouchID();
    else if (setting == QLatin1String(enforceStrongPasswordsKey))
        validateEnforceStrongPasswords();
    else if (setting == QLatin1String(appearanceModeKey))
        validateAppearanceMode();
}

void SettingsViewModel::validateAllSettings() {
    setIsValidating(true);
    // Emptying whole lists, rather than key by key, is what removes joint warnings that no longer
    // apply.
    m_validationErrors.clear();
    m_validationWarnings.clear();
    validateAutoLockMinutes();
    validateLockOnSleep();
    validateStartAtLogin();
    validateHideMenuBarIcon();
    validateTouchID();
    validateEnforceStrongPasswords();
    validateAppearanceMode();
    validateSettingDependencies();
    ++m_fullPassCount;
    setIsValidating(false);
    // Rules may already have signalled while the lists were half filled. This signal comes with
    // the finished lists, and also covers a pass that emptied them and added nothing.
    emit validationChanged();
}

ValidationResult SettingsViewModel::validateSetting(const QString& setting) {
    // Refreshes the stored issues first, so the result reflects the current value and the entries
    // carry new ids.
    runRule(setting);
    ValidationResult result;
    for (const auto& error : m_validationErrors) {
        if (error.setting == setting)
            result.errors << error;
    }
    for (const auto& warning : m_validationWarnings) {
        if (warning.setting == setting)
            result.warnings << warning;
    }
    // Warnings do not count: 3 minutes gives isValid true with one warning.
    result.isValid = result.errors.isEmpty();
    return result;
}

ValidationStatus SettingsViewModel::getValidationStatus(const QString& setting) const {
    // Errors are searched first, so a setting with both, such as 0 minutes, reports error. Nothing
    // is re-run here; the answer is as fresh as the lists.
    for (const auto& error : m_validationErrors) {
        if (error.setting == setting)
            return ValidationStatus::error;
    }
    for (const auto& warning : m_validationWarnings) {
        if (warning.setting == setting)
            return ValidationStatus::warning;
    }
    return ValidationStatus::valid;
}

QStringList SettingsViewModel::getValidationMessages(const QString& setting) const {
    QStringList messages;
    // Errors come before warnings, each in the order they were added.
    for (const auto& error : m_validationErrors) {
        if (error.setting == setting)
            messages << error.message;
    }
    for (const auto& warning : m_validationWarnings) {
        if (warning.setting == setting)
            messages << warning.message;
    }
    return messages;
}

void SettingsViewModel::saveSettings() {
    // One error on any setting stops the whole save, so the store never gets a partial set. The
    // caller gets no result; the unsaved flag simply keeps its value.
    if (!m_validationErrors.isEmpty())
        return;
    m_store->setValue(autoLockMinutesKey, m_autoLockMinutes);
    m_store->setValue(lockOnSleepKey, m_lockOnSleep);
    m_store->setValue(startAtLoginKey, m_startAtLogin);
    m_store->setValue(hideMenuBarIconKey, m_hideMenuBarIcon);
    m_store->setValue(enableTouchIDKey, m_enableTouchID);
    m_store->setValue(enforceStrongPasswordsKey, m_enforceStrongPasswords);
    m_store->setValue(appearanceModeKey, m_appearanceMode);
    m_store->sync();
    setHasUnsavedChanges(false);
}

void SettingsViewModel::resetToDefaults() {
    // These values repeat the fallbacks in loadSettings and must be kept in step with them. The
    // store is untouched until saveSettings.
    setAutoLockMinutes(5);
    setLockOnSleep(true);
    setStartAtLogin(false);
    setHideMenuBarIcon(false);
    setEnableTouchID(true);
    setEnforceStrongPasswords(true);
    setAppearanceMode(QStringLiteral("system"));
    setHasUnsavedChanges(true);
}

void SettingsViewModel::discardChanges() {
    // Reading the store again overwrites the edits, and loadSettings ends by lowering the unsaved
    // flag.
    loadSettings();
}

void SettingsViewModel::refreshSystemCapabilities() {
    checkSystemCapabilities();
}

void SettingsViewModel::addValidationError(const QString& setting, const QString& message,
                                           ValidationSeverity severity) {
    // The list an entry is in, not its severity, decides whether it blocks saving.
    m_validationErrors << SettingValidationError{QUuid::createUuid(), setting, message, severity};
    emit validationChanged();
}

void SettingsViewModel::addValidationWarning(const QString& setting, const QString& message,
                                             ValidationSeverity severity) {
    m_validationWarnings << SettingValidationWarning{QUuid::createUuid(), setting, message, severity};
    emit validationChanged();
}

void SettingsViewModel::clearValidationIssues(const QString& setting) {
    const auto errors = m_validationErrors.removeIf([&](const auto& entry) { return entry.setting == setting; });
    const auto warnings = m_validationWarnings.removeIf([&](const auto& entry) { return entry.setting == setting; });
    // Silent when nothing was removed, so re-running a rule on a setting without issues causes no
    // signal. Replacing an issue signals twice, once here and once on adding, with the setting
    // briefly free of issues in between.
    if (errors + warnings > 0)
        emit validationChanged();
}
