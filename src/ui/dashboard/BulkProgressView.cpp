/*
 * Builds a fixed-size progress sheet and turns its Cancel button and Esc key into either a stop
 * request or a plain cancel. The constructor lays out the widgets and then fills them through
 * setMessage() and setProgress(), which the host goes on calling. cancelPressed() picks the route:
 * with a stop callback it marks the sheet as stopping and leaves it open, otherwise cancel() hands
 * the cancel callback to closeThen(). Once m_stopping is set, new messages no longer replace the
 * stopping text.
 */
#include "ui/dashboard/BulkProgressView.h"

#include "ui/design/DesignSystem.h"
#include "ui/design/PathElision.h"
#include "ui/design/RoundedProgressBar.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/SheetHost.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The platform's look in its dark appearance, which the app's dark surfaces take: the default padding, the control
// background behind grouped content, and the label colours.
constexpr int kDefaultPadding = 16;
const QColor kControlBackground(30, 30, 30);
const QColor kPrimaryLabel(255, 255, 255);
const QColor kSecondaryLabel(255, 255, 255, 140);

// The label starts without a parent; the layout it is added to gives it one, and with it an owner.
QLabel* label(const QFont& font, const QColor& color, const QString& objectName) {
    auto* result = new QLabel;
    result->setObjectName(objectName);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

} // namespace

BulkProgressView::BulkProgressView(const QString& message, double progress, Callback onCancel, QWidget* parent)
    : SheetDialog(sheetWidth, parent)
    , m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("bulkProgressSheet"));
    setWindowTitle(QStringLiteral("Bulk Operation"));
    // The base gets cancel() here, not cancelPressed(), so closing by this path does not run the
    // stop callback.
    setCancelPath([this] { cancel(); });
    column()->setContentsMargins(0, 0, 0, 0);
    column()->setSpacing(0);

    // One fixed frame: the sheet keeps its size whatever the message.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("bulkProgressContent"));
    content->setFixedSize(sheetWidth, sheetHeight);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
    layout->setSpacing(20);

    auto* header = new QHBoxLayout;
    auto* title =
        label(Typography::scaledFont(Typography::title2Size, QFont::Bold), kPrimaryLabel, QStringLiteral("titleLabel"));
    title->setText(QStringLiteral("Bulk Operation"));
    header->addWidget(title);
    header->addStretch(1);
    // Kept in a member because cancelPressed() disables the button once a stop is under way.
    auto* cancelButton = m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAccessibleName(QStringLiteral("Cancel"));
    cancelButton->setAccessibleDescription(QStringLiteral("Stops the operation after the current item"));
    // An auto-default button in a dialog answers Return, which would make a stray Return cancel
    // the operation.
    cancelButton->setAutoDefault(false);
    cancelButton->setFont(Typography::scaledFont(Typography::subheadlineSize));
    QPalette buttonPalette = cancelButton->palette();
    buttonPalette.setColor(QPalette::Button, QColor(90, 90, 90));
    buttonPalette.setColor(QPalette::ButtonText, kPrimaryLabel);
    cancelButton->setPalette(buttonPalette);
    connect(cancelButton, &QPushButton::clicked, this, &BulkProgressView::cancelPressed);
    header->addWidget(cancelButton);
    layout->addLayout(header);

    auto* panel = new RoundedSurface;
    panel->setObjectName(QStringLiteral("bulkProgressPanel"));
    panel->setFill(kControlBackground);
    panel->setCornerRadius(12);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
    panelLayout->setSpacing(16);
    auto* barGroup = new QVBoxLayout;
    barGroup->setSpacing(8);
    // The fraction in thousandths, as a slim rounded bar 8 high in the accent colour.
    m_bar = new RoundedProgressBar(QColor(255, 255, 255, 40), QApplication::palette().color(QPalette::Highlight));
    m_bar->setObjectName(QStringLiteral("bulkProgressBar"));
    m_bar->setFixedHeight(8);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bar->setAccessibleName(QStringLiteral("Progress"));
    barGroup->addWidget(m_bar);
    m_percent = label(Typography::caption(), kSecondaryLabel, QStringLiteral("percentLabel"));
    m_percent->setAlignment(Qt::AlignHCenter);
    barGroup->addWidget(m_percent);
    panelLayout->addLayout(barGroup);
    m_messageLabel = label(Typography::body(), kPrimaryLabel, QStringLiteral("messageLabel"));
    m_messageLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_messageLabel->setWordWrap(true);
    // The text gets 304 of the sheet's 400 pixels: 16 a side go to the content margins, 16 to the
    // panel's and 16 to these.
    m_messageLabel->setContentsMargins(kDefaultPadding, 0, kDefaultPadding, 0);
    // A long message wraps within the panel and is cut at its bottom rather than growing the sheet.
    m_messageLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    panelLayout->addWidget(m_messageLabel, 1);
    layout->addWidget(panel, 1);
    column()->addWidget(content);

    // These come last because both setters write to the labels and the bar, whose pointers have no
    // value until they are built above.
    setMessage(message);
    setProgress(progress);
}

BulkProgressView::~BulkProgressView() {
    // A sheet already dismissed has had its answer. Otherwise cancel() can still run here, as the
    // members outlive the destructor's body.
    if (!isDismissed())
        cancel();
}

// No stop callback is taken here, so Cancel follows the plain route until the host calls
// setOnStop(). The returned pointer is good only until the sheet closes and deletes itself.
BulkProgressView* BulkProgressView::present(const QString& message, double progress, Callback onCancel) {
    auto* sheet = new BulkProgressView(message, progress, std::move(onCancel));
    SheetHost::present(sheet);
    return sheet;
}

void BulkProgressView::setMessage(const QString& message) {
    // Stored even while stopping, so message() gives the engine's latest text although the label
    // keeps the stopping notice.
    m_message = message;
    if (m_stopping)
        return;
    // Shown as the engine wrote it: no markup, no mnemonics.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setText(message);
    m_messageLabel->setAccessibleName(PathElision::spoken(message));
}

void BulkProgressView::setProgress(double progress) {
    m_progress = progress;
    // Not-a-number and both infinities show an empty bar; other values are held to 0..1, so 1.2
    // fills the bar and 1/3 sets it to 333.
    const double shown = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    m_bar->setValue(int(std::lround(shown * 1000)));
    // The text takes the raw fraction, not the clamped one: 1.2 reads "120% Complete" beside a
    // full bar.
    m_percent->setText(percentText(progress));
    m_bar->setAccessibleDescription(m_percent->text());
}

QString BulkProgressView::percentText(double progress) {
    // A fraction outside what the engine reports (not a number, or beyond any sensible range) must not reach the
    // conversion, whose result would be undefined.
    const double percent = progress * 100;
    // The 1e15 limit lies well inside the range of long long. Anything rejected reads as "0%
    // Complete".
    const long long value = std::isfinite(percent) && std::abs(percent) < 1e15 ? static_cast<long long>(percent) : 0;
    return QString::number(value) + QStringLiteral("% Complete");
}

void BulkProgressView::cancelPressed() {
    if (!m_onStop) {
        cancel();
        return;
    }
    // A second press, or one after the sheet is dismissed, must not ask for another stop.
    if (m_stopping || isDismissed())
        return;
    // Set before the callback runs, so a message or a further press arriving from inside it
    // already finds the sheet stopping.
    m_stopping = true;
    m_cancelButton->setEnabled(false);
    const QString stopping = QStringLiteral("Stopping after the current item...");
    m_messageLabel->setText(stopping);
    m_messageLabel->setAccessibleName(PathElision::spoken(stopping));
    // The call goes through a local copy, so the function stays alive even if the callback
    // replaces m_onStop or destroys the sheet. Nothing touches a member afterwards.
    const Callback stop = m_onStop;
    stop();
}

void BulkProgressView::keyPressEvent(QKeyEvent* event) {
    // With a stop set, a plain Esc is taken here and accepted, even when cancelPressed() ignores
    // it as a repeat, so the base does not get to handle it. Other keys, and Esc without a stop,
    // go to the base.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_onStop) {
        cancelPressed();
        event->accept();
        return;
    }
    SheetDialog::keyPressEvent(event);
}

void BulkProgressView::cancel() {
    // The exchange empties m_onCancel before closing, so a later cancel(), such as the
    // destructor's, cannot pass on the same callback twice.
    closeThen(std::exchange(m_onCancel, nullptr));
}
