#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PreferencesButton;
class QLabel;
class SupportManager;
class UpdateManager;

// The last blocks of the General tab: a divider, Contact Support ("Report Issue" opens a support e-mail with the
// system's description; disabled, with the reason, when the build has no support address), a divider and App Updates
// (the running version, the check, a newer release's mark and download, and why the last check failed, or that the
// build has no update feed). They start operations and show the services' published state.
class SupportUpdateBlocks : public QWidget {
    Q_OBJECT
public:
    explicit SupportUpdateBlocks(SupportManager& supportManager, UpdateManager& updateManager,
                                 QWidget* parent = nullptr);
    // The shared services.
    explicit SupportUpdateBlocks(QWidget* parent = nullptr);

    bool reportIssueButtonPressed() const { return m_reportIssueButtonPressed; }

private:
    void reportIssue();
    // A check the user asked for; its failure also comes up in the error sheet.
    static QCoro::Task<> checkForUpdates(QPointer<SupportUpdateBlocks> self);
    void refresh();

    SupportManager& m_supportManager;
    UpdateManager& m_updateManager;
    bool m_reportIssueButtonPressed = false;
    PreferencesButton* m_reportIssueButton;
    PreferencesButton* m_checkButton;
    QLabel* m_updateMark;
    QWidget* m_downloadBlock;
    QLabel* m_errorLine;
};
