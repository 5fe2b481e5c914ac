#include "ui/dialogs/SheetDialog.h"

#include "ui/design/Colors.h"
#include "ui/design/PathElision.h"
#include "ui/design/ScrollBars.h"
#include "ui/design/Typography.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// Room for a title bar before the window manager has framed the sheet (and no host shows its frame).
constexpr int kFrameAllowance = 40;
// By then the window manager has framed a window that was just shown.
constexpr int kFramedAfterMs = 150;
// The scrolled part keeps at least this much height, however little room the screen leaves.
constexpr int kLeastScrolledHeight = 80;

int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

} // namespace

SheetDialog::SheetDialog(int minimumSheetWidth, QWidget* parent)
    : QDialog(parent)
    , m_minimumSheetWidth(minimumSheetWidth) {
    setSizeGripEnabled(false);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgPanel());
    palette.setColor(QPalette::WindowText, Colors::textPrimary());
    setPalette(palette);

    m_column = new QVBoxLayout(this);
    const int padding = int(Spacing::modalPadding);
    m_column->setContentsMargins(padding, padding, padding, padding);
    m_column->setSpacing(int(Spacing::xl));
    // The sheet sizes itself (fitToContent): wrapped texts need their height for the chosen width.
    m_column->setSizeConstraint(QLayout::SetNoConstraint);
}

SheetDialog::~SheetDialog() {
    // A sheet destroyed while still up (its host window went away underneath it) still answers its caller.
    if (!m_dismissed) {
        m_dismissed = true;
        runCancelPath();
    }
}

void SheetDialog::dismiss() {
    if (m_dismissed)
        return;
    m_dismissed = true;
    if (m_host)
        m_host->removeEventFilter(this);
    clearTypedText();
    QDialog::done(QDialog::Rejected);
    deleteLater();
}

void SheetDialog::closeThen(std::function<void()> action) {
    if (m_dismissed)
        return;
    setCancelPath(nullptr);
    dismiss();
    // The sheet is off the screen (and no longer a host); it is deleted only once the event loop runs again.
    if (action)
        action();
}

void SheetDialog::reject() {
    if (m_dismissed)
        return;
    runCancelPath();
    // The cancel path lowers the presenter's flag, which dismisses the sheet; a sheet whose presenter has moved on
    // closes here.
    dismiss();
}

void SheetDialog::runCancelPath() {
    if (m_cancelling)
        return;
    m_cancelling = true;
    const auto cancelPath = m_cancelPath;
    if (cancelPath)
        cancelPath();
    m_cancelling = false;
}

void SheetDialog::fitToContent() {
    QLayout* content = layout();
    if (!content)
        return;
    // Texts changed since the last layout pass have only queued their layout requests: drop every cached size now.
    const QList<QWidget*> parts = findChildren<QWidget*>();
    for (QWidget* part : parts)
        part->updateGeometry();
    if (m_scrolledColumn) {
        m_scrolledColumn->invalidate();
        m_scrolledColumn->activate();
    }
    content->invalidate();
    content->activate();
    const int widest = std::max(m_minimumSheetWidth, maximumSheetWidth);
    int width = std::clamp(content->totalSizeHint().width(), m_minimumSheetWidth, widest);
    // A sheet on screen keeps its width: what appears later (a warning, the password rules) wraps within it, so no
    // control moves sideways under the pointer. It widens only for content that cannot fit at all.
    if (isVisible())
        width = std::clamp(std::max(this->width(), content->totalMinimumSize().width()), m_minimumSheetWidth, widest);
    const int room = availableSheetHeight();
    int height = content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
    height = std::max(height, content->totalMinimumSize().height());
    if (height > room && !m_scroll)
        makeLeadingPartScroll();
    if (m_scroll) {
        // The trailing items (the buttons) keep their height; the scrolled part takes what they leave, up to its own.
        const QMargins margins = m_column->contentsMargins();
        const int inner = width - margins.left() - margins.right();
        const int spacing = std::max(0, m_column->spacing());
        int fixed = margins.top() + margins.bottom();
        for (int i = 1; i < m_column->count(); ++i) {
            QLayoutItem* item = m_column->itemAt(i);
            if (!item->isEmpty())
                fixed += spacing + heightAt(item, inner);
        }
        const int leading = heightAt(m_scrolledColumn, inner);
        const int scrolled = std::min(leading, std::max(kLeastScrolledHeight, room - fixed));
        m_scroll->setFixedHeight(scrolled);
        // The bar appears only when the part is cut.
        m_scroll->setVerticalScrollBarPolicy(scrolled < leading ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        height = fixed + scrolled;
    }
    const bool shown = isVisible();
    const QPoint placed = pos();
    if (shown)
        holdNativePlace();
    setFixedSize(width, height);
    if (shown) {
        // A refit changes the size only: the sheet stays where it stands (its top edge), inside the screen.
        if (pos() != placed)
            move(placed);
        keepInsideScreen();
    }
}

int SheetDialog::frameHeight() const {
    if (windowFlags().testFlag(Qt::FramelessWindowHint))
        return 0;
    if (isVisible()) {
        if (const int framed = frameGeometry().height() - geometry().height(); framed > 0)
            return framed;
    }
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    if (host && host->isVisible()) {
        if (const int framed = host->frameGeometry().height() - host->geometry().height(); framed > 0)
            return framed;
    }
    return kFrameAllowance;
}

int SheetDialog::availableSheetHeight() const {
    const QWidget* anchor = !isVisible() && parentWidget() ? parentWidget()->window() : this;
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QWIDGETSIZE_MAX;
    return std::max(1, screen->availableGeometry().height() - frameHeight());
}

void SheetDialog::makeLeadingPartScroll() {
    const int leading = m_column->count() - m_fixedTrailingItems;
    if (leading <= 0 || m_scroll)
        return;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("sheetScrolledPart"));
    m_scrolledColumn = new QVBoxLayout(body);
    m_scrolledColumn->setContentsMargins(0, 0, 0, 0);
    m_scrolledColumn->setSpacing(m_column->spacing());
    for (int i = 0; i < leading; ++i) {
        QLayoutItem* item = m_column->takeAt(0);
        if (QLayout* part = item->layout()) {
            part->setParent(nullptr);
            m_scrolledColumn->addLayout(part);
        } else if (QWidget* part = item->widget()) {
            const bool hidden = part->isHidden() && part->testAttribute(Qt::WA_WState_ExplicitShowHide);
            part->setParent(body);
            if (!hidden)
                part->show();
            m_scrolledColumn->addWidget(part, 0, item->alignment());
            delete item;
        } else {
            m_scrolledColumn->addItem(item);
        }
    }
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("sheetScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own: Page Up and Page Down scroll it from anywhere in the sheet, and a focused control
    // inside it is scrolled into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    ScrollBars::applyDarkPanelStyle(m_scroll, Colors::bgPanel());
    m_scroll->setWidget(body);
    body->setAutoFillBackground(false);
    m_column->insertWidget(0, m_scroll);
    m_scroll->show();
    for (const auto& [key, action] :
         {std::pair{QKeySequence(QKeySequence::MoveToNextPage), QAbstractSlider::SliderPageStepAdd},
          std::pair{QKeySequence(QKeySequence::MoveToPreviousPage), QAbstractSlider::SliderPageStepSub}}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, m_scroll,
                [bar = m_scroll->verticalScrollBar(), action] { bar->triggerAction(action); });
    }
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    takeInitialFocus();
    // The place Qt chose (over the host) is the sheet's own from now on: a window placed by the window manager may
    // be placed anew, in a corner, when its size changes (a refit, another settings tab).
    if (QWindow* handle = windowHandle())
        handle->setPosition(handle->position());
    // Until the server shows the sheet, the window manager is framing and placing it; Qt may ask the server where the
    // sheet is meanwhile and be told the corner of the frame that is not placed yet. Nothing moves the sheet after
    // that, so Qt would keep the corner, and a screen reader is told that the sheet and everything in it are there.
    if (QWindow* handle = windowHandle(); handle && !handle->isExposed()) {
        m_unshown = handle;
        handle->installEventFilter(this);
    }
    // A sheet shown with its window (a first start) was put over the window before the window manager placed it:
    // it goes over the window again once the window is placed, which is when the server shows it.
    if (QWindow* hostHandle = m_host ? m_host->windowHandle() : nullptr; hostHandle && !hostHandle->isExposed()) {
        m_unplacedHost = hostHandle;
        hostHandle->installEventFilter(this);
    }
    // The window manager frames the sheet a moment after it is shown: a frame taller than allowed for takes room
    // from the sheet, and a sheet pushed past the screen's edge comes back inside.
    QTimer::singleShot(kFramedAfterMs, this, [this] {
        if (m_dismissed || !isVisible())
            return;
        const QScreen* screen = this->screen();
        if (height() > availableSheetHeight())
            fitToContent();
        else if (screen && !screen->availableGeometry().contains(frameGeometry()))
            keepInsideScreen();
    });
}

void SheetDialog::takeInitialFocus() {
    // The first control in the tab order would take the focus: a field keeps it; a button (often Cancel, where
    // Return would not do what the sheet is for) gives way to the default button or the one the sheet names.
    QAbstractButton* start = m_initialFocus ? m_initialFocus.data() : m_defaultButton.data();
    if (!start || !start->isVisibleTo(this) || !start->isEnabled())
        return;
    QWidget* first = focusWidget();
    if (!first || first == this) {
        first = nullptr;
        for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
            if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(this) && next->isEnabled()) {
                first = next;
                break;
            }
        }
    }
    if (!first || qobject_cast<QAbstractButton*>(first))
        start->setFocus(Qt::OtherFocusReason);
}

void SheetDialog::holdNativePlace() {
    // Qt can be left believing the window stands where it stood for an instant while the window manager framed it
    // (it asks the server where the window is when it handles a configure event that arrived before the framing), and
    // a resize sends the window to the place Qt believes. The sheet keeps the place it was shown at, or moved to.
    QWindow* handle = windowHandle();
    const QPoint client = geometry().topLeft();
    if (handle && handle->position() != client)
        handle->setPosition(client);
}

void SheetDialog::keepInsideScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame (move() places it) moved, not resized, into the area; its top edge wins when it cannot fit whole.
    const QRect frame = frameGeometry();
    const int x = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        move(x, y);
}

void SheetDialog::watchHost(QWidget* host) {
    if (m_host)
        m_host->removeEventFilter(this);
    m_host = host;
    if (m_host)
        m_host->installEventFilter(this);
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    // The host closing (hidden by the program, or destroyed while shown) cancels the sheet; a minimised host
    // (a spontaneous hide) keeps it.
    if (watched == m_host && event->type() == QEvent::Hide && !event->spontaneous() && !m_dismissed)
        reject();
    if (watched == m_unshown && event->type() == QEvent::Expose && m_unshown->isExposed()) {
        // Shown, so framed and placed where it was put: Qt's idea of the place follows, and assistive technology is
        // told where the sheet is now.
        m_unshown->removeEventFilter(this);
        m_unshown.clear();
        if (isVisible() && !m_dismissed) {
            holdNativePlace();
            QAccessibleEvent moved(this, QAccessible::LocationChanged);
            QAccessible::updateAccessibility(&moved);
        }
    }
    if (watched == m_unplacedHost && event->type() == QEvent::Expose && m_unplacedHost->isExposed()) {
        m_unplacedHost->removeEventFilter(this);
        m_unplacedHost.clear();
        if (isVisible() && !m_dismissed) {
            adjustPosition(m_host);
            holdNativePlace();
            keepInsideScreen();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    if (!enter || m_dismissed) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Qt's dialog rule: a focused push button takes Return; from anywhere else (a field, a tick box, a switch) it
    // is the main button's. A sheet without a main button (a choice of equals) lets Return press the focused one.
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (focused && !isAncestorOf(focused))
        focused = nullptr;
    QAbstractButton* button = focused && !focused->isCheckable() ? focused : m_defaultButton.data();
    if (!button)
        button = focused;
    if (button && button->isVisibleTo(this) && button->isEnabled())
        button->click();
    event->accept();
}

void SheetDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange)
        setAccessibleName(PathElision::holdsPath(windowTitle()) ? PathElision::spoken(windowTitle()) : QString());
}
