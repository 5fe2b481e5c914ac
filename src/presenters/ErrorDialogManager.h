#pragma once

#include "platform/base/AppError.h"

#include <QObject>
#include <QString>

#include <utility>

// Presenter of one error sheet: the title, the error's message and, when the error is of a known kind, the
// troubleshooting advice for that kind (never guessed from the message's words). Not shared: every error sheet makes
// its own from its host's message.
class ErrorDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle WRITE setErrorTitle NOTIFY errorTitleChanged)
    Q_PROPERTY(bool showTroubleshooting READ showTroubleshooting WRITE setShowTroubleshooting NOTIFY
                   showTroubleshootingChanged)
    Q_PROPERTY(QString troubleshootingMessage READ troubleshootingMessage WRITE setTroubleshootingMessage NOTIFY
                   troubleshootingMessageChanged)

public:
    explicit ErrorDialogManager(QObject* parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    QString errorMessage() const { return m_errorMessage; }
    QString errorTitle() const { return m_errorTitle; }
    bool showTroubleshooting() const { return m_showTroubleshooting; }
    QString troubleshootingMessage() const { return m_troubleshootingMessage; }

    void setIsPresented(bool value);
    void setErrorMessage(const QString& value);
    void setErrorTitle(const QString& value);
    void setShowTroubleshooting(bool value);
    void setTroubleshootingMessage(const QString& value);

    // Fills the message, the title and the advice of the error's kind, then raises the flag.
    void showErrorWithAutoTroubleshooting(const QString& message, const QString& title,
                                          ErrorKind kind = ErrorKind::unknown);
    // Back to the initial values, flag first.
    void hideError();

    // The troubleshooting advice for errors of `kind`; empty for a kind without advice.
    static QString adviceFor(ErrorKind kind);

signals:
    void isPresentedChanged();
    void errorMessageChanged();
    void errorTitleChanged();
    void showTroubleshootingChanged();
    void troubleshootingMessageChanged();

private:
    // The advice for the kind; (false, "") for a kind without advice.
    static std::pair<bool, QString> detectTroubleshootingInfo(ErrorKind kind);

    bool m_isPresented = false;
    QString m_errorMessage;
    QString m_errorTitle = QStringLiteral("Error");
    bool m_showTroubleshooting = false;
    QString m_troubleshootingMessage;
};
