#pragma once

#include <QObject>
#include <QString>

#include <utility>

// Presenter of one error sheet: the title, the error's message and, when the message holds a known keyword, the
// troubleshooting advice. Not shared: every error sheet makes its own from its host's message.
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

    // Fills the message, the title and the advice that the message's keywords select, then raises the flag.
    void showErrorWithAutoTroubleshooting(const QString& message, const QString& title);
    // Back to the initial values, flag first.
    void hideError();

signals:
    void isPresentedChanged();
    void errorMessageChanged();
    void errorTitleChanged();
    void showTroubleshootingChanged();
    void troubleshootingMessageChanged();

private:
    // The advice of the first keyword group that occurs in the lower-cased message; (false, "") when none does.
    static std::pair<bool, QString> detectTroubleshootingInfo(const QString& message);

    bool m_isPresented = false;
    QString m_errorMessage;
    QString m_errorTitle = QStringLiteral("Error");
    bool m_showTroubleshooting = false;
    QString m_troubleshootingMessage;
};
