#pragma once

#include "ui/design/StatusViews.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class QTimer;
class SettingsStore;

enum class ValidationSeverity { error, warning, info };

namespace Validation {
const QList<ValidationSeverity>& allSeverities();
// "xmark.circle.fill", "exclamationmark.triangle.fill", "info.circle.fill".
QString iconName(ValidationSeverity severity);
QColor color(ValidationSeverity severity);
} // namespace Validation

// One validation entry. Equality ignores the id.
struct SettingValidationError {
    QUuid id;
    QString setting;
    QString message;
    ValidationSeverity severity = ValidationSeverity::error;

    friend bool operator==(const SettingValidationError& a, const SettingValidationError& b) {
        return a.setting == b.setting && a.message == b.message && a.severity == b.severity;
    }
};

// A warning or an information note; the same fields as an error.
struct SettingValidationWarning {
    QUuid id;
    QString setting;
    QString message;
    ValidationSeverity severity = ValidationSeverity::warning;

    friend bool operator==(const SettingValidationWarning& a, const SettingValidationWarning& b) {
        return a.setting == b.setting && a.message == b.message && a.severity == b.severity;
    }
};

struct ValidationResult {
    bool isValid = true;
    QList<SettingValidationError> errors;
    QList<SettingValidationWarning> warnings;

    bool hasIssues() const { return !errors.isEmpty() || !warnings.isEmpty(); }
};

enum class ValidationStatus { valid, warning, error };
StatusIndicator::StatusType statusType(ValidationStatus status);

// An editable copy of seven settings, checked against validation rules, with an unsaved-changes flag; written to the
// settings store on request. Assigning a setting runs its rule at once; a burst of changes to the auto-lock minutes,
// lock on sleep, Touch ID or strong passwords is followed by one full pass 300 ms (of the Clock) after the last.
// Widget-free; nothing in the application creates it.
class SettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(bool isValidating READ isValidating NOTIFY isValidatingChanged)
    Q_PROPERTY(bool touchIDAvailable READ touchIDAvailable NOTIFY touchIDAvailableChanged)
public:
    static constexpr const char* autoLockMinutesKey = "autoLockMinutes";
    static constexpr const char* lockOnSleepKey = "lockOnSleep";
    static constexpr const char* startAtLoginKey = "startAtLogin";
    static constexpr const char* hideMenuBarIconKey = "hideMenuBarIcon";
    static constexpr const char* enableTouchIDKey = "enableTouchID";
    static constexpr const char* enforceStrongPasswordsKey = "enforceStrongPasswords";
    static constexpr const char* appearanceModeKey = "appearanceMode";

    // Null: the application's settings.
    explicit SettingsViewModel(SettingsStore* store = nullptr, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    qint64 autoLockMinutes() const { return m_autoLockMinutes; }
    bool lockOnSleep() const { return m_lockOnSleep; }
    bool startAtLogin() const { return m_startAtLogin; }
    bool hideMenuBarIcon() const { return m_hideMenuBarIcon; }
    bool enableTouchID() const { return m_enableTouchID; }
    bool enforceStrongPasswords() const { return m_enforceStrongPasswords; }
    QString appearanceMode() const { return m_appearanceMode; }

    // Every assignment counts as a change, the same value too.
    void setAutoLockMinutes(qint64 value);
    void setLockOnSleep(bool value);
    void setStartAtLogin(bool value);
    void setHideMenuBarIcon(bool value);
    void setEnableTouchID(bool value);
    void setEnforceStrongPasswords(bool value);
    void setAppearanceMode(const QString& value);

    const QList<SettingValidationError>& validationErrors() const { return m_validationErrors; }
    const QList<SettingValidationWarning>& validationWarnings() const { return m_validationWarnings; }
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    bool isValidating() const { return m_isValidating; }
    bool touchIDAvailable() const { return m_touchIDAvailable; }
    bool systemAppearanceSupported() const { return m_systemAppearanceSupported; }
    // How many full passes have run (tests watch the debounce with it).
    int fullPassCount() const { return m_fullPassCount; }

    // Runs the setting's own rule (none for an unknown identifier, never the dependency rules) and collects its
    // entries.
    ValidationResult validateSetting(const QString& setting);
    ValidationStatus getValidationStatus(const QString& setting) const;
    // Error messages first, then warnings and notes, each in list order.
    QStringList getValidationMessages(const QString& setting) const;
    bool allSettingsValid() const { return m_validationErrors.isEmpty(); }
    bool hasValidationWarnings() const { return !m_validationWarnings.isEmpty(); }

    // Refused (nothing written) while errors exist.
    void saveSettings();
    // The defaults in memory only; the store keeps its values until a save.
    void resetToDefaults();
    void discardChanges();
    // Asks the fingerprint reader again, then runs the Touch ID rule.
    void refreshSystemCapabilities();
    void validateAllSettings();

signals:
    void settingsChanged();
    void validationChanged();
    void hasUnsavedChangesChanged();
    void isValidatingChanged();
    void touchIDAvailableChanged();

private:
    void setupValidation();
    // Asks the reader; its answer runs the Touch ID rule.
    void checkSystemCapabilities();
    void loadSettings();
    void assigned(bool watched);
    void setHasUnsavedChanges(bool value);
    void setIsValidating(bool value);

    void validateAutoLockMinutes();
    void validateLockOnSleep();
    void validateStartAtLogin();
    void validateHideMenuBarIcon();
    void validateTouchID();
    void validateEnforceStrongPasswords();
    void validateAppearanceMode();
    void validateSettingDependencies();
    void runRule(const QString& setting);

    void addValidationError(const QString& setting, const QString& message, ValidationSeverity severity);
    void addValidationWarning(const QString& setting, const QString& message, ValidationSeverity severity);
    void clearValidationIssues(const QString& setting);

    SettingsStore* m_store;
    qint64 m_autoLockMinutes = 5;
    bool m_lockOnSleep = true;
    bool m_startAtLogin = false;
    bool m_hideMenuBarIcon = false;
    bool m_enableTouchID = true;
    bool m_enforceStrongPasswords = true;
    QString m_appearanceMode = QStringLiteral("system");
    QList<SettingValidationError> m_validationErrors;
    QList<SettingValidationWarning> m_validationWarnings;
    bool m_hasUnsavedChanges = false;
    bool m_isValidating = false;
    bool m_touchIDAvailable = false;
    // The reader has answered once.
    bool m_capabilitiesKnown = false;
    bool m_systemAppearanceSupported = true;
    int m_fullPassCount = 0;
    QTimer* m_debounce;
};
