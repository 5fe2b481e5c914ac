#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWindow>

#include <functional>

class QScrollArea;
class QVBoxLayout;

// The base of every sheet: a window-modal dialog on the slate panel holding one content column (spacing 24,
// padding 32) between its minimum width and 500. It closes in one of two ways:
// - dismiss(): the presenter's flag went down; no callback runs here;
// - the cancel path: Esc, the window's close button or the host window closing; it runs the sheet's cancel (which
//   lowers the flag and calls back once) and then dismisses.
// A sheet that ends with an action of its own closes first and acts after (closeThen): whatever the action raises
// is hosted by the window underneath, never by the sheet that is going away.
// Return presses the focused push button; with the focus elsewhere (a field, a tick box) the sheet's default button
// (when it is shown and enabled). Space presses the focused button; Esc cancels. A sheet opens with the focus on its
// default button, or on the button it names with setInitialFocus (Cancel on a destructive sheet); a sheet that
// moves the focus to a field once shown keeps that.
// Typed text is forgotten when the sheet closes.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int maximumSheetWidth = 500;

    explicit SheetDialog(int minimumSheetWidth, QWidget* parent = nullptr);
    ~SheetDialog() override;

    int minimumSheetWidth() const { return m_minimumSheetWidth; }
    bool isDismissed() const { return m_dismissed; }

    // Hides the sheet for good and deletes it later. Runs no callback; safe to call more than once.
    void dismiss();
    // Dismisses the sheet, then runs `action` (once; nothing when the sheet was already dismissed).
    void closeThen(std::function<void()> action);
    // Esc and the window's close button.
    void reject() override;
    // Sizes the sheet to its content: the content's width within [minimum, 500], the height that width needs. Once the
    // sheet is on screen its width stays (unless the content cannot fit in it); only the height follows. Never taller
    // than its screen's available height less the window frame: then all but the trailing items of the column (the
    // buttons) scroll, and the buttons stay on the screen. A sheet on screen is kept inside the available area.
    void fitToContent();
    // The height the sheet may take on its screen (the available height less the window frame).
    int availableSheetHeight() const;
    // The scroll area holding the leading part of the column once the content has outgrown the screen; else null.
    QScrollArea* scrollingPart() const { return m_scroll; }
    // Cancels the sheet when `host` closes (it hides or goes away).
    void watchHost(QWidget* host);
    // The button Return presses while no push button has the keyboard focus.
    void setDefaultButton(QAbstractButton* button) { m_defaultButton = button; }
    QAbstractButton* defaultButton() const { return m_defaultButton; }
    // The button that has the focus when the sheet opens, instead of the default button.
    void setInitialFocus(QAbstractButton* button) { m_initialFocus = button; }

protected:
    QVBoxLayout* column() const { return m_column; }
    // How many trailing items of the column stay in view when the rest has to scroll (1: the button row).
    void setFixedTrailingItems(int count) { m_fixedTrailingItems = count; }
    // What Esc, the close button and a closing host run.
    void setCancelPath(std::function<void()> cancelPath) { m_cancelPath = std::move(cancelPath); }
    // Forgets typed text; called once when the sheet closes.
    virtual void clearTypedText() {}
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A title that names a path is read without its isolation marks.
    void changeEvent(QEvent* event) override;
    // Where the keyboard starts as the sheet shows.
    void takeInitialFocus();

private:
    void runCancelPath();
    // Moves the leading items of the column into a scroll area (once).
    void makeLeadingPartScroll();
    // The window frame's height: known once on screen, else that of the host, else an allowance for a title bar.
    int frameHeight() const;
    void keepInsideScreen();
    // Puts the native window's idea of its place back in line with the sheet's, before the sheet is resized.
    void holdNativePlace();

    int m_minimumSheetWidth;
    QVBoxLayout* m_column;
    std::function<void()> m_cancelPath;
    QPointer<QWidget> m_host;
    QPointer<QWindow> m_unplacedHost; // the host's window, until the server first shows it
    QPointer<QWindow> m_unshown;      // the sheet's own window, until the server first shows it
    QPointer<QAbstractButton> m_defaultButton;
    QPointer<QAbstractButton> m_initialFocus;
    bool m_dismissed = false;
    bool m_cancelling = false;
    int m_fixedTrailingItems = 1;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_scrolledColumn = nullptr;
};
