#pragma once

#include "ui/design/HoverFade.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

#include <QPointer>

#include <functional>

class FeedbackManager;
class QLabel;
class QLineEdit;
class ErrorDialog;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// One star of the rating: "star.fill" in the brand colour and a little larger when chosen, "star" otherwise.
class StarButton : public QAbstractButton {
    Q_OBJECT
public:
    StarButton(int value, QWidget* parent = nullptr);

    int value() const { return m_value; }
    bool isFilled() const { return m_filled; }
    // How far the star has turned filled, 0 to 1: its scale (1.0 to 1.1) and colour ease over 0.15 s.
    qreal fillLevel() const { return m_fill.level(); }
    void setFilled(bool filled);
    QString symbolName() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_value;
    bool m_filled = false;
    HoverFade m_fill{this, DesignSystem::AnimationToken::easeInOut(0.15)};
};

// The feedback form: one to five stars, an optional comment and e-mail, and "Maybe Later", "Don't Ask Again" and
// "Send Feedback". Every presentation is a fresh form. A sent form closes the sheet and thanks the user through the
// confirmation sheet; a failed one stays open with its entries and shows the error.
class FeedbackDialog : public SheetDialog {
    Q_OBJECT
public:
    // `onClosed` runs once when the sheet closes, whichever way: the host lowers its flag there.
    explicit FeedbackDialog(FeedbackManager& manager, std::function<void()> onClosed = nullptr,
                            QWidget* parent = nullptr);
    ~FeedbackDialog() override;

    // Opens a fresh form over the frontmost window.
    static FeedbackDialog* present(FeedbackManager& manager, std::function<void()> onClosed = nullptr);
    // The main window's form: shown while the prompt is up; closing it lowers the prompt.
    static void bindToPrompt(FeedbackManager& manager);

    int rating() const { return m_rating; }
    // The error sheet of a failed submission, while it is up.
    ErrorDialog* errorAlert() const;

protected:
    void clearTypedText() override;

private:
    void setRating(int rating);
    void submitFeedback();
    void showError(const QString& message);
    void refresh();
    void close(std::function<void()> action);

    FeedbackManager& m_manager;
    std::function<void()> m_onClosed;
    int m_rating = 0;
    QList<StarButton*> m_stars;
    QPlainTextEdit* m_comment;
    QLabel* m_commentHint;
    QLineEdit* m_email;
    QPushButton* m_sendButton;
    QTimer* m_spinnerTimer;
    int m_spinnerAngle = 0;
    QPointer<ErrorDialog> m_errorAlert;
};
