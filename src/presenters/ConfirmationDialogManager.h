#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Presenter of the general question-and-notice sheet: a title, a message, an optional cancel button and one main
// button. Each presentation ends in exactly one of the two callbacks.
class ConfirmationDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle WRITE setConfirmTitle NOTIFY confirmTitleChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle WRITE setCancelTitle NOTIFY cancelTitleChanged)
    Q_PROPERTY(bool isDestructive READ isDestructive WRITE setIsDestructive NOTIFY isDestructiveChanged)
    Q_PROPERTY(bool showCancelButton READ showCancelButton WRITE setShowCancelButton NOTIFY showCancelButtonChanged)
    Q_PROPERTY(bool showCancelAll READ showCancelAll NOTIFY showCancelAllChanged)

public:
    using Callback = std::function<void()>;

    static ConfirmationDialogManager& shared();
    explicit ConfirmationDialogManager(QObject* parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString confirmTitle() const { return m_confirmTitle; }
    QString cancelTitle() const { return m_cancelTitle; }
    bool isDestructive() const { return m_isDestructive; }
    bool showCancelButton() const { return m_showCancelButton; }
    // "Cancel All" is shown: the sheet was presented while a request was in hand (a question or notice of that
    // request), and others wait behind it.
    bool showCancelAll() const;

    void setIsPresented(bool value);
    void setTitle(const QString& value);
    void setMessage(const QString& value);
    void setConfirmTitle(const QString& value);
    void setCancelTitle(const QString& value);
    void setIsDestructive(bool value);
    void setShowCancelButton(bool value);

    Callback onConfirm;
    Callback onCancel;

    // Fills every text, option and callback, then raises the flag. A sheet still up for an earlier caller is
    // cancelled first (its onCancel runs).
    void show(const QString& title, const QString& message, const QString& confirmTitle, const QString& cancelTitle,
              bool isDestructive, bool showCancelButton, Callback onConfirm, Callback onCancel);
    // A notice that something failed, with only "OK" (whose callback `onDone` is, as is a close by any other way):
    // shown with the warning sign of a failure rather than a question's mark.
    void showFailure(const QString& title, const QString& message, Callback onDone);
    // The sheet up, or the last one, tells of a failure (showFailure).
    bool isFailure() const { return m_isFailure; }
    // The main button: lowers the flag, then calls onConfirm. Does nothing when the sheet is not up.
    void confirm();
    // The secondary button, Esc and the window's close button: lowers the flag, then calls onCancel. Does nothing
    // when the sheet is not up.
    void cancel();
    // Ends every request waiting behind this sheet's, then cancels the sheet as cancel() does. Does nothing when not
    // up.
    void cancelAll();

signals:
    void isPresentedChanged();
    void titleChanged();
    void messageChanged();
    void confirmTitleChanged();
    void cancelTitleChanged();
    void isDestructiveChanged();
    void showCancelButtonChanged();
    void showCancelAllChanged();

private:
    void present(const QString& title, const QString& message, const QString& confirmTitle, const QString& cancelTitle,
                 bool isDestructive, bool showCancelButton, Callback confirmCallback, Callback cancelCallback,
                 bool failure);

    bool m_isPresented = false;
    QString m_title;
    QString m_message;
    QString m_confirmTitle = QStringLiteral("Confirm");
    QString m_cancelTitle = QStringLiteral("Cancel");
    bool m_isDestructive = false;
    bool m_showCancelButton = true;
    bool m_forRequest = false;
    bool m_isFailure = false;
};
