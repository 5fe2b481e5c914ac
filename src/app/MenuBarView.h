#pragma once

#include "engine/ProtectedItem.h"
#include "platform/base/AppError.h"
#include "ui/design/Colors.h"
#include "ui/design/HoverFade.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AboutSheet;
class ErrorDialog;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// One protected item in the tray popover: icon, name, path and its state. A click anywhere toggles its lock; so does
// Return while it is the list's highlighted row.
class MenuBarItemRow : public QWidget {
    Q_OBJECT
public:
    MenuBarItemRow(ProtectedItem item, std::function<void()> onToggleLock, QWidget* parent = nullptr);

    const ProtectedItem& item() const { return m_item; }
    bool isHovered() const { return m_isHovered; }
    // How far the hover shade has faded in, 0 to 1 (0.1 s each way).
    qreal hoverLevel() const { return m_fade.level(); }

    // The row the arrow keys reached; it shows the focus ring while the list has the keyboard focus.
    bool isCurrent() const { return m_isCurrent; }
    bool showsFocus() const { return m_isCurrent && m_listFocused; }
    void setCurrent(bool current, bool listFocused);
    // What a click does.
    void activate();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);

    ProtectedItem m_item;
    std::function<void()> m_onToggleLock;
    bool m_isHovered = false;
    bool m_isCurrent = false;
    bool m_listFocused = false;
    HoverFade m_fade{this, DesignSystem::AnimationToken::easeInOut(0.1)};
};

// The content of the tray popover: the product header with the item count, the counts of unlocked and locked
// items, the items themselves (a click locks or unlocks one behind the master-password
// gate) and Quit / About / Preferences. It takes the engine when it first comes on screen. By keyboard, the list takes
// one Tab stop; there Up and Down move the highlighted row and Return acts on it as a click does.
class MenuBarView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showingError READ showingError NOTIFY showingErrorChanged)

public:
    struct PlusFilledButtonStyle {
        QColor fill;
        std::optional<LinearGradient> gradient;
        qreal cornerRadius = 4;
        qreal hoverBrightness = 0.06;
    };
    struct BottomButtonStyle {
        QColor fill;
        qreal cornerRadius = 8;
        qreal hoverBrightness = 0.06;
    };

    static constexpr int viewWidth = 280;

    explicit MenuBarView(QWidget* parent = nullptr);
    ~MenuBarView() override;

    bool showingError() const { return m_showingError; }
    QString errorMessage() const { return m_errorMessage; }
    // The error window while it is up.
    ErrorDialog* errorDialog() const;

    // Locks the item with this id when unlocked, unlocks it when locked. Ignored while an operation on the item
    // runs (a second click, a double click).
    QCoro::Task<> toggleLock(QString id);
    // The plus button.
    void bringMainWindowForward();
    // The About button: the name, the version and what the application does, in a window where the popover was.
    void showAbout();
    AboutSheet* aboutSheet() const;
    // The Preferences button: the main window comes forward, then "ShowPreferences" is posted.
    void showPreferences();
    // An error's "Recover Files": the main window comes forward with its settings on Recover Files' choice of source.
    void showRecoverFiles();
    // The highlighted row of the list, if any.
    MenuBarItemRow* currentRow() const;
    // The popover came up: the keys go to the list, as to a menu that opens (the highlighted row, else the first,
    // shows the focus), so the arrows act at once and a reader is told where the focus is.
    void takeKeyboardFocus();

signals:
    void showingErrorChanged();
    // The Quit button.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QList<MenuBarItemRow*> rows() const;
    // Highlights the row at `index` (kept within the list) and scrolls it into view.
    void setCurrentRow(int index);
    void showCurrentRow();
    void bringMainWindowForward(const std::function<void()>& afterwards);
    void takeEngine();
    void rebuild();
    void showError(const QString& message, ErrorKind kind);
    // Where the error window goes when the view is not in a popover: over the view's window while it is on screen,
    // else in the middle of the screen; inside the screen.
    QRect errorPlacement(const QSize& size) const;
    void setShowingError(bool value);

    QLabel* m_countLabel;
    QWidget* m_countsBar;
    QWidget* m_countsDivider;
    QLabel* m_activeLabel;
    QLabel* m_securedLabel;
    QWidget* m_unavailableGroup;
    QLabel* m_unavailableLabel;
    QScrollArea* m_scrollArea;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_emptyPanel;

    bool m_engineTaken = false;
    bool m_showingError = false;
    QString m_errorMessage;
    QPointer<ErrorDialog> m_errorDialog;
    QPointer<AboutSheet> m_aboutSheet;
    // Items whose toggle has not ended yet.
    QSet<QString> m_toggling;
    // The highlighted row's item: the highlight stays on it when the rows are made again.
    QString m_currentId;
};

// A button of the popover drawn in one of its two styles: an icon and a text in the label's own colours.
class MenuBarButton : public QAbstractButton {
    Q_OBJECT
public:
    MenuBarButton(const MenuBarView::PlusFilledButtonStyle& style, QWidget* parent = nullptr);
    MenuBarButton(const MenuBarView::BottomButtonStyle& style, QWidget* parent = nullptr);

    void setLabel(const QString& symbol, qreal symbolSize, const QString& text, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LinearGradient m_fill;
    qreal m_cornerRadius;
    qreal m_horizontalPadding;
    qreal m_strokeOpacity;
    QString m_symbol;
    qreal m_symbolSize = 14;
    QColor m_color;
};

namespace AppImages {
// An image of the application's resources (":/app/<name>.svg"), null when it is not there.
QIcon image(const QString& name);
// A symbol of the design system's icon set, or of the application's own resources when the set lacks it.
QPixmap symbol(const QString& name, qreal size, const QColor& color, qreal devicePixelRatio = 1.0);
} // namespace AppImages
