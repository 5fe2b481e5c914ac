#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class PreferencesToggle;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The Security tab: Touch ID (unset, shown on only while a fingerprint reader can be used), strong passwords, the two
// cloud backups and the master-password button. A cloud backup cannot be switched on while no master password exists:
// the switch goes back off and the set-password sheet opens; once a password has been set there, the switch is on. The
// button sets a master password, or replaces the stored one after the master-password gate and a confirmation. Until
// the keychain has told whether a master password exists, the button is replaced by a busy indicator and the cloud
// switches wait, disabled: neither may decide on a guess.
class SecuritySettingsView : public QWidget {
    Q_OBJECT
public:
    SecuritySettingsView(std::function<void(const QString&)> reportError, std::function<void()> openICloudSettings,
                         QWidget* parent = nullptr);

    // The iCloud row's description for the current availability.
    static QString getiCloudBackupDescription();
    // The fingerprint row's description: what the switch does, or why no reader can be used.
    static QString touchIDDescription(bool readerUsable);
    // The line the master-password sheet opens with when a cloud backup (its settings key) was turned on without one:
    // what the master password guards, and that the backups are encrypted with it.
    static QString masterPasswordReason(const QString& key);
    // The set flow, or (with a master password stored) the gated, confirmed reset flow.
    void showMasterPasswordDialog();

    void refresh();

private:
    PreferencesToggle* settingToggle(const QString& key, bool fallback, const QString& objectName,
                                     const QString& accessibleName, const QString& hint);
    void cloudBackupChanged(const QString& key, bool enabled);
    // Asks the fingerprint reader whether it can be used; the Touch ID switch's default follows the answer.
    static QCoro::Task<> askReader(QPointer<SecuritySettingsView> self);
    // `stored` runs once the typed password has been stored.
    // `why`, when given, comes before the password rule in the sheet's message.
    void openPasswordDialog(const QString& title, std::function<void()> flowEnded,
                            std::function<void()> stored = nullptr, const QString& why = {});

    std::function<void(const QString&)> m_reportError;
    std::function<void()> m_openICloudSettings;
    QList<std::function<void()>> m_toggleRefreshers;
    PreferencesToggle* m_touchIDToggle;
    QLabel* m_touchIDDescription;
    QLabel* m_iCloudDescription;
    PreferencesToggle* m_iCloudToggle;
    QPushButton* m_iCloudButton;
    PreferencesToggle* m_driveToggle;
    QWidget* m_driveRow;
    QWidget* m_driveSeparator;
    QPushButton* m_masterPasswordButton;
    QWidget* m_masterPasswordBusy;
    // Until the reader answers, the default the engine reads.
    bool m_readerUsable = true;
};
