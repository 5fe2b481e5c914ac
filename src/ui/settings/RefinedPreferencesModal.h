#pragma once

#include "platform/base/AppError.h"
#include "ui/dialogs/SheetDialog.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/PreferencesSectionType.h"

#include <QHash>
#include <QPointer>

#include <functional>

class GeneralSettingsView;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class SecuritySettingsView;

// The settings window: a frameless sheet over the frontmost host whose backdrop (the body colour) surrounds a
// 580-wide card holding the close button, the tab bar and the selected tab's section card in a scroll area. Every
// setting applies at once; closing asks nothing. Each presentation is a new window, opening on General.
//
// Close requests (the close button, Esc, a click on the backdrop) lower the presenter's flag and close the window.
// A tab reports a failure with reportError(); the window shows it in one error sheet titled "Error".
class RefinedPreferencesModal : public SheetDialog {
    Q_OBJECT
    Q_PROPERTY(bool showingError READ showingError NOTIFY showingErrorChanged)
    Q_PROPERTY(bool showingFeedbackDialog READ showingFeedbackDialog WRITE setShowingFeedbackDialog NOTIFY
                   showingFeedbackDialogChanged)
public:
    using CustomToggleStyle = PreferencesKit::CustomToggleStyle;
    using CustomFilledButtonStyle = PreferencesKit::CustomFilledButtonStyle;
    using BodyFilledButtonStyle = PreferencesKit::BodyFilledButtonStyle;

    // The keyboard-focus identities of the window's focusable controls (object names of the same spelling).
    enum class FocusedField { closeButton, startAtLogin, enableTouchID, enforceStrongPasswords, masterPasswordButton };

    static constexpr int modalWidth = 580;
    // Room of backdrop around the card.
    static constexpr int backdropMargin = 24;

    // `setIsPresented` is the presenter's flag: the window sets it false on a close request.
    explicit RefinedPreferencesModal(std::function<void(bool)> setIsPresented, QWidget* parent = nullptr);
    ~RefinedPreferencesModal() override;

    // General, Security, Backup (while iCloud is available, or else while Google Drive is connected), Feedback.
    QList<PreferencesSectionType> availableSections() const;
    PreferencesSectionType selectedSection() const { return m_selectedSection; }
    void setSelectedSection(PreferencesSectionType section);
    // The Backup tab, with the choice of source of Recover Files up over the window.
    void showRecoverFiles();
    void handleCloseAttempt();

    bool showingError() const { return m_showingError; }
    QString errorMessage() const { return m_errorMessage; }
    // What a tab calls on a failure: the text first, then the error sheet (its advice by the error's kind).
    void reportError(const QString& message, ErrorKind kind = ErrorKind::unknown);

    bool showingFeedbackDialog() const { return m_showingFeedbackDialog; }
    void setShowingFeedbackDialog(bool value);

    QWidget* card() const { return m_card; }
    GeneralSettingsView* generalSettings() const { return m_general; }
    SecuritySettingsView* securitySettings() const { return m_security; }
    // Containers (each with a vertical layout) that the backup, feedback and support views are placed in.
    QWidget* backupSectionSlot() const { return m_backupSlot; }
    QWidget* feedbackSectionSlot() const { return m_feedbackSlot; }
    QWidget* generalSupportSlot() const;
    QWidget* focusTarget(FocusedField field) const;

    // What Security's "Open Backup Settings" runs (it shows the Backup tab); empty does nothing.
    std::function<void()> openICloudSettings;

    // Redraws the tab bar (iCloud is asked again) and refits the window to the selected section.
    void refreshTabs();

signals:
    void showingErrorChanged();
    void showingFeedbackDialogChanged();
    void selectedSectionChanged();
    // The text of every accessibility announcement, as it is posted.
    void announced(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* enhancedSettingsSection(PreferencesSectionType section, QWidget* content);
    QAbstractButton* tabButton(PreferencesSectionType section);
    void setShowingError(bool value);
    void announce(const QString& text);
    void refit();

    std::function<void(bool)> m_setIsPresented;
    PreferencesSectionType m_selectedSection = PreferencesSectionType::general;
    bool m_showingError = false;
    QString m_errorMessage;
    ErrorKind m_errorKind = ErrorKind::unknown;
    bool m_showingFeedbackDialog = false;
    bool m_openingStarted = false;
    bool m_closedAnnounced = false;
    bool m_refitQueued = false;
    int m_fittedHeight = -1;

    QWidget* m_card;
    QAbstractButton* m_closeButton = nullptr;
    QHBoxLayout* m_tabBar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_sectionColumn = nullptr;
    QHash<PreferencesSectionType, QWidget*> m_sections;
    GeneralSettingsView* m_general = nullptr;
    SecuritySettingsView* m_security = nullptr;
    QWidget* m_backupSlot = nullptr;
    QWidget* m_feedbackSlot = nullptr;
    QLabel* m_announcer = nullptr;
};
