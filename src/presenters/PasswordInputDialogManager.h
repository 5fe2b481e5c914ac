#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

// Presenter of the password-input sheet: confirmation mode (a new password typed twice) or the single-entry
// unlock form. Each presentation ends in exactly one of the two callbacks. A sheet presented for a request handed to
// the application also offers "Cancel All" while other requests wait behind it (WaitingRequests).
class PasswordInputDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool requiresConfirmation READ requiresConfirmation WRITE setRequiresConfirmation NOTIFY
                   requiresConfirmationChanged)
    Q_PROPERTY(bool showCancelAll READ showCancelAll NOTIFY showCancelAllChanged)

public:
    using ConfirmCallback = std::function<void(const QString&)>;
    using CancelCallback = std::function<void()>;

    static PasswordInputDialogManager& shared();
    PasswordInputDialogManager();

    bool isPresented() const { return m_isPresented; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    bool requiresConfirmation() const { return m_requiresConfirmation; }
    // The unlock form's button: the action the password is asked for ("Unlock" unless a caller names another).
    QString actionTitle() const { return m_actionTitle; }
    // "Cancel All" is shown: the sheet was presented while a request was in hand, and others wait behind it.
    bool showCancelAll() const;

    void setIsPresented(bool value);
    void setTitle(const QString& value);
    void setMessage(const QString& value);
    void setRequiresConfirmation(bool value);

    ConfirmCallback onConfirm;
    CancelCallback onCancel;

    // A sheet still up for an earlier caller is cancelled first (its onCancel runs). `actionTitle` empty: "Unlock".
    void show(const QString& title, const QString& message, bool requiresConfirmation, ConfirmCallback onConfirm,
              CancelCallback onCancel, const QString& actionTitle = QString());
    // The same sheet again at once after a wrong password: `errorMessage` under the field, which holds `typed`
    // selected, so that typing replaces it.
    void showAgain(const QString& errorMessage, const QString& typed, ConfirmCallback onConfirm,
                   CancelCallback onCancel);
    QString errorMessage() const { return m_errorMessage; }
    // The text a sheet shown by showAgain starts with; handed over once.
    QString takeRetypeText() { return std::exchange(m_retypeText, QString()); }

    // Lowers the flag, then calls onConfirm. Does nothing when the sheet is not up.
    void confirm(const QString& password);
    // Lowers the flag, then calls onCancel (Cancel, Esc, the window's close button). Does nothing when not up.
    void cancel();
    // Ends every request waiting behind this sheet's, then cancels the sheet as cancel() does. Does nothing when not
    // up.
    void cancelAll();

signals:
    void isPresentedChanged();
    void titleChanged();
    void messageChanged();
    void requiresConfirmationChanged();
    void showCancelAllChanged();

private:
    void present(QString title, QString message, bool requiresConfirmation, ConfirmCallback onConfirm,
                 CancelCallback onCancel, QString errorMessage, QString typed, QString actionTitle);

    bool m_isPresented = false;
    QString m_title;
    QString m_message;
    bool m_requiresConfirmation = true;
    QString m_errorMessage;
    QString m_retypeText;
    QString m_actionTitle = QStringLiteral("Unlock");
    // Presented while a request was in hand.
    bool m_forRequest = false;
};
