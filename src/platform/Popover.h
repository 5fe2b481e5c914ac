#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QSize>
#include <QWidget>

// A transient panel attached to the tray icon: a frameless popup of a fixed content size that closes when the
// user clicks outside it or another window takes the focus. Placed under its anchor (above it when the anchor
// sits at the bottom of the screen), or at the cursor when no anchor is known.
class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QSize contentSize, QWidget* parent = nullptr);

    // Takes ownership of the content, which fills the popover.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }
    QSize contentSize() const { return m_contentSize; }

    // Shows the popover relative to `anchor` (global coordinates); an empty anchor means "at the cursor".
    void showRelativeTo(const QRect& anchor);
    bool isShown() const { return isVisible(); }
    // True for a short moment after the popover closed: the click outside that closed it may also reach the
    // tray icon, and must not open it again at once.
    bool closedJustNow() const;
    // Where the popover was last shown (global coordinates).
    QRect lastGeometry() const { return m_lastGeometry; }

    // The top-left corner for a popover of `size` at `anchor` within `screen`.
    static QPoint placement(const QRect& anchor, const QPoint& cursor, const QSize& size, const QRect& screen);

signals:
    void didShow();
    void didClose();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_contentSize;
    QWidget* m_content = nullptr;
    QRect m_lastGeometry;
    QElapsedTimer m_sinceClose;
};
