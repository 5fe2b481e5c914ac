#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Presenter of the master-password sheet (verification and password-setting modes). Widget-free: the engine
// fills it and the sheet binds to it. Every presentation ends in exactly one of the two callbacks unless the
// caller closes the sheet itself (a correct password).
class MasterPasswordDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool showingError READ showingError WRITE setShowingError NOTIFY showingErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating WRITE setIsAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(bool isPasswordSetting READ isPasswordSetting WRITE setIsPasswordSetting NOTIFY isPasswordSettingChanged)

public:
    using AuthenticateCallback = std::function<void(const QString&)>;
    using CancelCallback = std::function<void()>;

    static MasterPasswordDialogManager& shared();
    MasterPasswordDialogManager();

    bool isPresented() const { return m_isPresented; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    bool showingError() const { return m_showingError; }
    QString errorMessage() const { return m_errorMessage; }
    bool isAuthenticating() const { return m_isAuthenticating; }
    bool isPasswordSetting() const { return m_isPasswordSetting; }

    void setIsPresented(bool value);
    void setTitle(const QString& value);
    void setMessage(const QString& value);
    void setShowingError(bool value);
    void setErrorMessage(const QString& value);
    void setIsAuthenticating(bool value);
    void setIsPasswordSetting(bool value);

    AuthenticateCallback onAuthenticate;
    CancelCallback onCancel;

    // Verification mode. A sheet still up for an earlier caller is cancelled first (its onCancel runs).
    void show(const QString& title, const QString& message, AuthenticateCallback onAuthenticate,
              CancelCallback onCancel);
    void showForPasswordSetting(const QString& title, const QString& message, AuthenticateCallback onAuthenticate,
                                CancelCallback onCancel);
    // What the sheet calls with a submitted password; ignored while a verification is under way. In password-setting
    // mode the flag goes down first, then the callback gets the password.
    void authenticate(const QString& password);
    void showError(const QString& text);
    void clearError();
    // Cancel, Esc and the window's close button. Does nothing when the sheet is not up.
    void cancel();
    // "Set Password", "Authenticating..." or "Authenticate".
    QString buttonText() const;

signals:
    void isPresentedChanged();
    void titleChanged();
    void messageChanged();
    void showingErrorChanged();
    void errorMessageChanged();
    void isAuthenticatingChanged();
    void isPasswordSettingChanged();

private:
    void present(const QString& title, const QString& message, AuthenticateCallback onAuthenticate,
                 CancelCallback onCancel, bool passwordSetting);

    bool m_isPresented = false;
    QString m_title = QStringLiteral("Master Password Required");
    QString m_message = QStringLiteral("Enter your master password to continue:");
    bool m_showingError = false;
    QString m_errorMessage;
    bool m_isAuthenticating = false;
    bool m_isPasswordSetting = false;
};
