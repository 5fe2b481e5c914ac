#include "ui/dialogs/SheetDialog.h"

#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>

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
    content->invalidate();
    content->activate();
    const int widest = std::max(m_minimumSheetWidth, maximumSheetWidth);
    int width = std::clamp(content->totalSizeHint().width(), m_minimumSheetWidth, widest);
    // A sheet on screen keeps its width: what appears later (a warning, the password rules) wraps within it, so no
    // control moves sideways under the pointer. It widens only for content that cannot fit at all.
    if (isVisible())
        width = std::clamp(std::max(this->width(), content->totalMinimumSize().width()), m_minimumSheetWidth, widest);
    int height = content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
    height = std::max(height, content->totalMinimumSize().height());
    setFixedSize(width, height);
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
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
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
