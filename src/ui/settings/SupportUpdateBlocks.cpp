/*
 * Builds the support and update rows once, in the constructor, and afterwards changes them through
 * refresh(), which reads the two services and one pressed flag and sets texts, colours, enabled
 * states and visibility from them. Clicks start work in a service and leave the showing of its
 * outcome to that route. The update service announces its changes by signals connected to
 * refresh(); the report button's pause has no such signal, so reportIssue() calls refresh() itself
 * before and after it. Both services are held by reference and must outlive the widget.
 */
#include "ui/settings/SupportUpdateBlocks.h"

#include "platform/base/Clock.h"
#include "services/ReleaseDownload.h"
#include "services/SupportManager.h"
#include "services/UpdateManager.h"
#include "ui/design/Colors.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/settings/PreferencesKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Shared by sizeHint() and paintEvent(), so that the width reserved and the width drawn stay the
// same when a size changes.
constexpr qreal kSymbolSize = 12;
constexpr int kSymbolSpacing = 4;

// "Check for Updates": the settings button with the "arrow.clockwise" symbol 4 before its text.
class CheckButton : public PreferencesButton {
public:
    CheckButton()
        : PreferencesButton(QStringLiteral("Check for Updates"),
                            PreferencesKit::CustomFilledButtonStyle{Colors::bgBody(), 6}) {
        setObjectName(QStringLiteral("checkForUpdatesButton"));
        setFont(PreferencesKit::font(13, QFont::Medium));
    }

    // The base class knows nothing of the symbol, so the label is measured here: a text 110 wide
    // makes a label of 12 + 4 + 110 = 126, and the look turns that into the button's size. Without
    // this the symbol would take its room from the text.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const QSize label(int(kSymbolSize) + kSymbolSpacing + metrics.horizontalAdvance(text()),
                          std::max(metrics.height(), int(kSymbolSize)));
        return filledStyle().look().sizeForLabel(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font());
        const ButtonLook look = filledStyle().look();
        const qreal radius = filledStyle().cornerRadius;
        const QString label = text();
        // The look calls back with the area left for the label, inside the padding; symbol, text
        // and outline are placed from that area and not from the widget's rectangle.
        look.paint(painter, QRectF(rect()), isDown(), isEnabled(), [&](QPainter& p, const QRectF& area) {
            const qreal textWidth = p.fontMetrics().horizontalAdvance(label);
            // Symbol, gap and text are centred as one group. With a text 110 wide the group is
            // 126, so it starts 63 left of the centre and the text starts 16 after that.
            const qreal left = area.center().x() - (kSymbolSize + kSymbolSpacing + textWidth) / 2;
            Icons::paint(p, QRectF(left, area.center().y() - kSymbolSize / 2, kSymbolSize, kSymbolSize),
                         QStringLiteral("arrow.clockwise"), look.foreground);
            p.setPen(look.foreground);
            // drawText clips to its rectangle by default; the extra pixel leaves room for a glyph
            // edge that reaches past the measured advance.
            p.drawText(QRectF(left + kSymbolSize + kSymbolSpacing, area.top(), textWidth + 1, area.height()),
                       Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
            QPainterPath outline;
            // The area lies inside the padding, so it is grown by the padding on each side to
            // bring the outline back to the edge of the button.
            outline.addRoundedRect(area.adjusted(-look.horizontalPadding, -look.verticalPadding, look.horizontalPadding,
                                                 look.verticalPadding),
                                   radius, radius);
            p.setPen(QPen(PreferencesKit::CustomFilledButtonStyle::hairlineColor(), 1, Qt::SolidLine, Qt::FlatCap,
                          Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(outline);
        });
        // Drawn after the look has finished, so the ring lies over the fill and the outline.
        if (hasFocus())
            FocusRing::paint(painter, QRectF(rect()), radius);
    }
};

QLabel* text(const QString& content, qreal size, QFont::Weight weight, const QColor& color, const QString& name) {
    return PreferencesKit::label(content, PreferencesKit::font(size, weight), color, name);
}

// The layout is owned by `owner` from its construction; callers just add rows to it and delete
// nothing.
QVBoxLayout* block(QWidget* owner, const QString& objectName) {
    owner->setObjectName(objectName);
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return column;
}

} // namespace

SupportUpdateBlocks::SupportUpdateBlocks(QWidget* parent)
    : SupportUpdateBlocks(SupportManager::shared(), UpdateManager::shared(), parent) {}

// refresh() touches the buttons, the mark, the download block and the error line, so each of them
// has to exist before the first call at the end of this constructor.
SupportUpdateBlocks::SupportUpdateBlocks(SupportManager& supportManager, UpdateManager& updateManager, QWidget* parent)
    : QWidget(parent)
    , m_supportManager(supportManager)
    , m_updateManager(updateManager) {
    setObjectName(QStringLiteral("supportUpdateBlocks"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    stack->addWidget(PreferencesKit::rowSeparator());

    auto* support = new QWidget;
    auto* supportColumn = block(support, QStringLiteral("contactSupportSection"));
    auto* supportRow = new QHBoxLayout;
    supportRow->addWidget(text(QStringLiteral("Contact Support"), 14, QFont::Medium, Colors::textPrimary(),
                               QStringLiteral("contactSupportTitle")));
    supportRow->addStretch(1);
    auto* buttonStack = new QHBoxLayout;
    buttonStack->setSpacing(8);
    m_reportIssueButton = PreferencesKit::filledButton(QStringLiteral("Report Issue"), Colors::primary(),
                                                       QStringLiteral("reportIssueButton"));
    buttonStack->addWidget(m_reportIssueButton);
    supportRow->addLayout(buttonStack);
    supportColumn->addLayout(supportRow);
    // A build without a support address has nobody to write to: the row says so and the button rests.
    supportColumn->addWidget(
        text(m_supportManager.hasSupportAddress() ? QStringLiteral("Priority support with response within 24 hours")
                                                  : QStringLiteral("No support address is set up in this build."),
             13, QFont::Normal, Colors::textSecondary(), QStringLiteral("contactSupportDescription")));
    stack->addWidget(support);

    stack->addWidget(PreferencesKit::rowSeparator());

    auto* updates = new QWidget;
    auto* updatesColumn = block(updates, QStringLiteral("updateCheckSection"));
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(text(QStringLiteral("App Updates"), 14, QFont::Medium, Colors::textPrimary(),
                             QStringLiteral("appUpdatesTitle")));
    titleRow->addStretch(1);
    m_checkButton = new CheckButton;
    titleRow->addWidget(m_checkButton);
    updatesColumn->addLayout(titleRow);

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(text(QStringLiteral("Current version: ") + UpdateManager::currentVersion(), 13, QFont::Normal,
                               Colors::textSecondary(), QStringLiteral("currentVersionLabel")));
    m_updateMark = text(QStringLiteral("• Update available"), 13, QFont::Medium, Colors::primary(),
                        QStringLiteral("updateAvailableMark"));
    versionRow->addWidget(m_updateMark);
    versionRow->addStretch(1);
    updatesColumn->addLayout(versionRow);

    m_downloadBlock = new QWidget;
    m_downloadBlock->setObjectName(QStringLiteral("downloadUpdateBlock"));
    auto* downloadColumn = new QVBoxLayout(m_downloadBlock);
    downloadColumn->setContentsMargins(0, 4, 0, 0);
    downloadColumn->setSpacing(8);
    auto* download = PreferencesKit::filledButton(QStringLiteral("Download Update"), Colors::primary(),
                                                  QStringLiteral("downloadUpdateButton"));
    downloadColumn->addWidget(download, 0, Qt::AlignLeft);
    updatesColumn->addWidget(m_downloadBlock);

    m_errorLine = text(QString(), 12, QFont::Normal, Colors::error(), QStringLiteral("updateErrorLine"));
    m_errorLine->setWordWrap(true);
    updatesColumn->addWidget(m_errorLine);
    stack->addWidget(updates);

    connect(m_reportIssueButton, &QPushButton::clicked, this, &SupportUpdateBlocks::reportIssue);
    // The check can outlast this widget, so the coroutine gets a QPointer by value, kept in its
    // own frame, and not a bare `this`. The returned task is dropped; a QCoro coroutine still runs
    // to its end.
    connect(m_checkButton, &QPushButton::clicked, this, [this] { checkForUpdates(QPointer(this)); });
    // The release is read at the moment of the click, since a later check can replace it. With no
    // release the click does nothing.
    connect(download, &QPushButton::clicked, this, [this] {
        if (const auto& release = m_updateManager.availableUpdate())
            ReleaseDownload::open(release->downloadURL);
    });
    // The four signals have one type, so a loop can connect them. refresh() reads the whole state
    // afresh, so it makes no difference which signal comes first or how many arrive for one
    // change.
    for (auto signal : {&UpdateManager::isCheckingForUpdatesChanged, &UpdateManager::availableUpdateChanged,
                        &UpdateManager::hasUpdateAvailableChanged, &UpdateManager::checkErrorChanged})
        connect(&m_updateManager, signal, this, &SupportUpdateBlocks::refresh);
    // Gives the rows their first state; until here the mark, the download block and the error line
    // are still as they were built.
    refresh();
}

void SupportUpdateBlocks::reportIssue() {
    // Also keeps a second call from starting a second timer, which would leave two resets pending
    // for one pause.
    if (m_reportIssueButtonPressed)
        return;
    // The flag is set and shown before the e-mail is composed, so the button is already disabled
    // while that runs.
    m_reportIssueButtonPressed = true;
    refresh();
    m_supportManager.composeEmail(true);
    // At most one e-mail a second from this button.
    QTimer::singleShot(Clock::instance().duration(1000ms), this, [this] {
        m_reportIssueButtonPressed = false;
        refresh();
    });
}

// Derives the whole display from the current state and keeps nothing between calls, so it can be
// called at any time after construction and repeated without effect.
void SupportUpdateBlocks::refresh() {
    m_reportIssueButton->setText(m_reportIssueButtonPressed ? QStringLiteral("Opening Email...")
                                                            : QStringLiteral("Report Issue"));
    m_reportIssueButton->setFilledStyle({m_reportIssueButtonPressed ? Colors::textSecondary() : Colors::primary(), 6});
    m_reportIssueButton->setEnabled(!m_reportIssueButtonPressed && m_supportManager.hasSupportAddress());
    // The new text has another width, so the layout must ask for the size hint again; "Opening
    // Email..." would otherwise have to fit the old size.
    m_reportIssueButton->updateGeometry();

    const bool checking = m_updateManager.isCheckingForUpdates();
    m_checkButton->setText(checking ? QStringLiteral("Checking...") : QStringLiteral("Check for Updates"));
    m_checkButton->setFilledStyle({checking ? Colors::textSecondary() : Colors::bgBody(), 6});
    // Two conditions rest the button: a check under way, and a build with no update feed.
    m_checkButton->setEnabled(!checking && m_updateManager.isConfigured());
    m_checkButton->updateGeometry();

    // The mark and the download block follow two separate values of the service, so neither may be
    // derived from the other here.
    m_updateMark->setVisible(m_updateManager.hasUpdateAvailable());
    m_downloadBlock->setVisible(m_updateManager.availableUpdate().has_value());
    // A build without a feed is no failure: the line says so in the row's own colour.
    const bool configured = m_updateManager.isConfigured();
    const auto error = m_updateManager.checkError();
    // A missing feed comes before an error: with both present the line reads "Update checks are
    // not set up." and the error text is not shown.
    m_errorLine->setText(!configured ? QStringLiteral("Update checks are not set up.")
                         : error     ? QStringLiteral("Update check failed: ") + *error
                                     : QString());
    foregroundColor(m_errorLine, configured ? Colors::error() : Colors::textSecondary());
    // Hidden when there is nothing to say, so that the column keeps no empty line for it.
    m_errorLine->setVisible(!configured || error.has_value());
}

// Static, so that after the wait nothing reaches the widget through an implicit `this`; `self`
// turns null when the widget is deleted.
QCoro::Task<> SupportUpdateBlocks::checkForUpdates(QPointer<SupportUpdateBlocks> self) {
    // Taken before the wait, because afterwards `self` may be null; the service does not depend on
    // this widget's life.
    UpdateManager& updates = self->m_updateManager;
    co_await updates.performUpdateCheck(false);
    // A check the user asked for that failed is told in the error sheet, over the settings window.
    if (self && self->isVisible() && updates.checkError())
        ErrorDialog::present(QStringLiteral("Update check failed: ") + *updates.checkError(), {});
}
