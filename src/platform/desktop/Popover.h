#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QWindow;

// A transient panel attached to the tray icon: a frameless popup as wide as its maximum width and as tall as its
// content (up to its maximum height and the screen's height), placed under its anchor (above it when the anchor
// sits at the bottom of the screen), or at the cursor when no anchor is known. It closes when the user clicks
// outside it, and when another window of the application comes forward.
class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QSize maximumSize, QWidget* parent = nullptr);

    // Takes ownership of the content, which fills the popover.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }
    // The width of the popover and the most height it takes.
    QSize maximumContentSize() const { return m_maximumSize; }

    // Shows the popover relative to `anchor` (global coordinates); an empty anchor means "at the cursor".
    void showRelativeTo(const QRect& anchor);
    bool isShown() const { return isVisible(); }
    // True for a short moment after the popover closed: the click outside that closed it may also reach the
    // tray icon, and must not open it again at once.
    bool closedJustNow() const;
    // Where the popover was last shown (global coordinates).
    QRect lastGeometry() const { return m_lastGeometry; }

    // Where a window of `size` that the popover raised (an error) goes: over the place where the popover was, on
    // the side of its anchor, inside the screen; centred on the screen when the popover was never shown.
    QRect placementForWindow(const QSize& size) const;
    // Moves `window` (not yet shown) there; once the window manager has framed it, places its frame there, so
    // that the title bar does not push it off the screen.
    void placeWindow(QWidget* window) const;

    // The top-left corner for a popover of `size` at `anchor` within `screen`.
    static QPoint placement(const QRect& anchor, const QPoint& cursor, const QSize& size, const QRect& screen);
    // Puts every open popup of the application (a popover, a context menu, a picker's options) among its windows as
    // assistive technology sees them: Qt leaves popups out. Needs the application object; once is enough.
    static void exposePopupsToAccessibility();
    // A window of `size` over a popover that stood at `popover` on `screen`: centred on it horizontally, its top
    // on the popover's top (its bottom on the popover's bottom when the popover opened upwards from an anchor at
    // the bottom of the screen), kept inside the screen.
    static QRect placementBeside(const QRect& popover, const QSize& size, const QRect& screen);

signals:
    void didShow();
    void didClose();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The height the content asks for at the popover's width, within the maximum and the screen.
    void fitToContent();
    QRect availableGeometry() const;
    void closeWhenAnotherWindowComesForward(QWindow* focused);

    QSize m_maximumSize;
    QWidget* m_content = nullptr;
    QRect m_anchor;
    QPoint m_cursor;
    QRect m_lastGeometry;
    QElapsedTimer m_sinceClose;
};
