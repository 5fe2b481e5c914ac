#include "ui/settings/RefinedPreferencesModal.h"

#include "engine/GoogleDriveManager.h"
#include "engine/OstrevelManager.h"
#include "platform/base/Clock.h"
#include "platform/store/SettingsStore.h"
#include "ui/design/AccessibleRole.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/settings/BackupSection.h"
#include "ui/settings/FeedbackSection.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/SecuritySettingsView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// A symbol the bundled set lacks is drawn with its nearest bundled relative.
QString bundledSymbol(const QString& name) {
    if (Icons::contains(name))
        return name;
    if (name == QLatin1String("gear"))
        return QStringLiteral("gearshape.fill");
    return name;
}

void fillBackground(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    widget->setPalette(palette);
}

// The header's close button: a white "xmark" on a panel-coloured disc with a faint ring.
class CloseButton : public QAbstractButton {
public:
    CloseButton() {
        setFixedSize(24, 24);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.setPen(QPen(withOpacity(Colors::textPrimary(), 0.1), 0.5));
        painter.setBrush(Colors::bgPanel());
        painter.drawEllipse(disc);
        const QRectF glyph(0, 0, 12, 12);
        Icons::paint(painter, glyph.translated(disc.center() - glyph.center()), QStringLiteral("xmark"),
                     Colors::textPrimary());
        if (hasFocus())
            FocusRing::paint(painter, QRectF(rect()), 12);
    }
};

// The card's spring: response 0.5 s, damping fraction 0.85. As an easing curve it runs for the response time: the
// damped oscillator's step response with its time stretched so that it has settled within 0.1 % when the curve ends.
constexpr int kCardSpringMs = 500;
constexpr qreal kCardSpringResponse = 0.5;
constexpr qreal kCardSpringDamping = 0.85;
constexpr qreal kCardInitialScale = 0.96;

qreal cardSpring(qreal progress) {
    if (progress >= 1)
        return 1;
    constexpr qreal pi = 3.14159265358979323846;
    const qreal omega = 2 * pi / kCardSpringResponse;
    const qreal zeta = kCardSpringDamping;
    const qreal omegaD = omega * std::sqrt(1 - zeta * zeta);
    const qreal t = progress * std::log(1000.0) / (zeta * omega);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

// Fades a widget in with `token`; its state is final at once, only its painting catches up. The effect goes away
// when the fade ends.
void fadeIn(QWidget* view, const DesignSystem::AnimationToken& token) {
    if (!view->isVisible())
        return;
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0);
    view->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", view);
    token.applyTo(fade);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QAbstractAnimation::finished, view, [view, effect = QPointer(effect)] {
        if (effect && view->graphicsEffect() == effect)
            view->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The card's entrance, painted over the card: the backdrop, and on it a snapshot of the card scaled from 0.96 about
// its centre and faded in, both along the spring. The card underneath is in place and live from the start; the
// overlay takes no input and removes itself when the spring has settled.
class CardEntrance : public QWidget {
public:
    explicit CardEntrance(QWidget* card)
        : QWidget(card->parentWidget())
        , m_card(card) {
        setObjectName(QStringLiteral("cardEntrance"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(card->geometry());
        raise();
        show();
        auto* spring = new QVariantAnimation(this);
        spring->setDuration(kCardSpringMs);
        QEasingCurve curve;
        curve.setCustomType(&cardSpring);
        spring->setEasingCurve(curve);
        spring->setStartValue(0.0);
        spring->setEndValue(1.0);
        connect(spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_progress = value.toReal();
            follow();
            update();
        });
        connect(spring, &QAbstractAnimation::finished, this, &QObject::deleteLater);
        spring->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Colors::bgBody());
        if (m_snapshot.isNull())
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(std::clamp(m_progress, 0.0, 1.0));
        const qreal scale = kCardInitialScale + (1 - kCardInitialScale) * m_progress;
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.drawPixmap(rect(), m_snapshot);
    }

private:
    // The window may refit the card while it comes in: the overlay keeps to it.
    void follow() {
        if (!m_card)
            return;
        if (geometry() != m_card->geometry())
            setGeometry(m_card->geometry());
        if (m_snapshot.isNull() || m_snapshot.deviceIndependentSize() != QSizeF(m_card->size()))
            m_snapshot = m_card->grab();
    }

    QPointer<QWidget> m_card;
    QPixmap m_snapshot;
    qreal m_progress = 0;
};

// One tab: the symbol and the title (14 medium) in the brand colour when selected, else secondary; a 2-high brand
// bar along its bottom edge while selected. A change of selection blends the colours and the bar in over the quick
// ease-in-out (0.2 s); the checked state itself changes at once.
class TabButton : public QAbstractButton {
public:
    explicit TabButton(PreferencesSectionType section)
        : m_section(section) {
        // A tab of the tab bar, selected while its section shows (not a check box).
        AccessibleRole::set(this, QAccessible::PageTab);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setFont(PreferencesKit::font(14, QFont::Medium));
        setText(PreferencesSection::title(section));
        connect(this, &QAbstractButton::toggled, this, [this](bool checked) { blendTo(checked ? 1 : 0); });
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(16 + 14 + 8 + metrics.horizontalAdvance(text()) + 16, 12 + std::max(14, metrics.height()) + 12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = blend(Colors::textSecondary(), Colors::primary(), m_selection);
        const QRectF content = QRectF(rect()).adjusted(16, 12, -16, -12);
        const QRectF glyph(content.left(), content.center().y() - 7, 14, 14);
        Icons::paint(painter, glyph, bundledSymbol(PreferencesSection::symbolName(m_section)), color);
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(content.adjusted(14 + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (m_selection > 0)
            painter.fillRect(QRectF(0, height() - 2, width(), 2), withOpacity(Colors::primary(), m_selection));
        if (hasFocus())
            FocusRing::paint(painter, QRectF(rect()), 6);
    }

private:
    static QColor blend(const QColor& from, const QColor& to, qreal amount) {
        return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                                float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                                float(from.blueF() + (to.blueF() - from.blueF()) * amount));
    }

    void blendTo(qreal target) {
        delete m_blend;
        // A tab not on screen yet (the bar is being built) shows its state at once.
        if (!isVisible()) {
            m_selection = target;
            update();
            return;
        }
        m_blend = new QVariantAnimation(this);
        DesignSystem::Animation::quick().applyTo(m_blend);
        m_blend->setStartValue(m_selection);
        m_blend->setEndValue(target);
        connect(m_blend, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_selection = value.toReal();
            update();
        });
        m_blend->start(QAbstractAnimation::DeleteWhenStopped);
    }

    PreferencesSectionType m_section;
    qreal m_selection = 0;
    QPointer<QVariantAnimation> m_blend;
};

// The card of a section: cardBackground, radius 12, a 1-wide subtle outline.
class SectionCard : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, Colors::cardBackground());
        painter.setPen(QPen(Colors::borderSubtle(), 1));
        painter.drawPath(shape);
    }
};

// The card itself: the body colour, radius 16, no shadow.
class ModalCard : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        painter.fillPath(shape, Colors::bgBody());
    }
};

// A scroll area as tall as its content, up to what the screen leaves for it.
class SectionScroll : public QScrollArea {
public:
    QSize sizeHint() const override {
        QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const int room = screen ? screen->availableGeometry().height() - 220 : 600;
        height = std::min(height, std::max(240, room));
        return QSize(content->sizeHint().width(), height);
    }
};

} // namespace

RefinedPreferencesModal::RefinedPreferencesModal(std::function<void(bool)> setIsPresented, QWidget* parent)
    : SheetDialog(modalWidth + 2 * backdropMargin, parent)
    , m_setIsPresented(std::move(setIsPresented)) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setCancelPath([this] { handleCloseAttempt(); });
    fillBackground(this, Colors::bgBody());

    column()->setContentsMargins(backdropMargin, backdropMargin, backdropMargin, backdropMargin);
    column()->setSpacing(0);

    m_card = new ModalCard;
    m_card->setObjectName(QStringLiteral("settingsCard"));
    m_card->setFixedWidth(modalWidth);
    m_card->setFocusPolicy(Qt::StrongFocus);
    AccessibleRole::set(m_card, QAccessible::Pane);
    m_card->setAccessibleName(QStringLiteral("Settings Modal"));
    m_card->setAccessibleDescription(QStringLiteral("Configure application preferences and security settings"));
    auto* cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    cardColumn->addWidget(buildHeader());

    auto* tabBar = new QWidget;
    tabBar->setObjectName(QStringLiteral("tabBar"));
    AccessibleRole::set(tabBar, QAccessible::PageTabList);
    tabBar->setAccessibleName(QStringLiteral("Settings sections"));
    m_tabBar = new QHBoxLayout(tabBar);
    m_tabBar->setContentsMargins(0, 0, 0, 0);
    m_tabBar->setSpacing(0);
    m_tabBar->addStretch(1);
    cardColumn->addWidget(tabBar);

    m_sectionColumn = new QWidget;
    m_sectionColumn->setObjectName(QStringLiteral("sectionColumn"));
    auto* sections = new QVBoxLayout(m_sectionColumn);
    sections->setContentsMargins(24, 0, 24, 24);
    sections->setSpacing(16);

    const auto reporter = [this](const QString& message) { reportError(message); };
    m_general = new GeneralSettingsView(reporter);
    m_security = new SecuritySettingsView(reporter, [this] {
        if (openICloudSettings)
            openICloudSettings();
    });
    m_backupSlot = new QWidget;
    m_backupSlot->setObjectName(QStringLiteral("backupSectionSlot"));
    (new QVBoxLayout(m_backupSlot))->setContentsMargins(0, 0, 0, 0);
    m_backupSlot->layout()->addWidget(
        new BackupSection([this](const QString& message, ErrorKind kind) { reportError(message, kind); }));
    // Security's "Open Backup Settings": the synced folder is chosen on the Backup tab, and only there.
    openICloudSettings = [this] { setSelectedSection(PreferencesSectionType::backup); };
    m_feedbackSlot = new QWidget;
    m_feedbackSlot->setObjectName(QStringLiteral("feedbackSectionSlot"));
    (new QVBoxLayout(m_feedbackSlot))->setContentsMargins(0, 0, 0, 0);
    m_feedbackSlot->layout()->addWidget(new FeedbackSection(*this));

    m_sections.insert(PreferencesSectionType::general,
                      enhancedSettingsSection(PreferencesSectionType::general, m_general));
    m_sections.insert(PreferencesSectionType::security,
                      enhancedSettingsSection(PreferencesSectionType::security, m_security));
    m_sections.insert(PreferencesSectionType::backup,
                      enhancedSettingsSection(PreferencesSectionType::backup, m_backupSlot));
    m_sections.insert(PreferencesSectionType::feedback,
                      enhancedSettingsSection(PreferencesSectionType::feedback, m_feedbackSlot));
    for (PreferencesSectionType section : PreferencesSection::allCases())
        sections->addWidget(m_sections.value(section));
    sections->addStretch(1);
    m_sectionColumn->installEventFilter(this);

    m_scroll = new SectionScroll;
    m_scroll->setObjectName(QStringLiteral("sectionScroll"));
    // Not a stop of its own: Tab goes from control to control, each scrolled into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_sectionColumn);
    fillBackground(m_scroll->viewport(), Colors::bgBody());
    fillBackground(m_sectionColumn, Colors::bgBody());
    cardColumn->addWidget(m_scroll);

    m_announcer = new QLabel(this);
    m_announcer->setObjectName(QStringLiteral("announcer"));
    m_announcer->hide();

    column()->addWidget(m_card, 0, Qt::AlignHCenter);

    connect(&GoogleDriveManager::shared(), &GoogleDriveManager::isAuthenticatedChanged, this,
            &RefinedPreferencesModal::refreshTabs);
    // The iCloud folder is a setting: choosing or clearing it may bring the Backup tab or take it away.
    connect(&SettingsStore::shared(), &SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String("iCloudDriveFolder"))
            refreshTabs();
    });
    setSelectedSection(PreferencesSectionType::general);
    refreshTabs();
}

RefinedPreferencesModal::~RefinedPreferencesModal() = default;

QWidget* RefinedPreferencesModal::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("modalHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 8);
    row->addStretch(1);
    m_closeButton = new CloseButton;
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setToolTip(QStringLiteral("Close Settings"));
    m_closeButton->setAccessibleName(QStringLiteral("Close Settings"));
    m_closeButton->setAccessibleDescription(
        QStringLiteral("Closes the settings modal. Press Escape key as alternative."));
    connect(m_closeButton, &QAbstractButton::clicked, this, &RefinedPreferencesModal::handleCloseAttempt);
    row->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget* RefinedPreferencesModal::enhancedSettingsSection(PreferencesSectionType section, QWidget* content) {
    auto* card = new SectionCard;
    card->setObjectName(PreferencesSection::key(section) + QStringLiteral("Section"));
    // The page its tab shows, named as the tab is.
    AccessibleRole::set(card, QAccessible::Pane);
    card->setAccessibleName(PreferencesSection::title(section) + QStringLiteral(" settings"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->setContentsMargins(0, 0, 0, 4);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("sectionSymbol"));
    symbol->setFixedWidth(18);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::pixmap(bundledSymbol(PreferencesSection::symbolName(section)), 18, Colors::textPrimary(),
                                    devicePixelRatioF()));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    const QString titleText = PreferencesSection::sectionTitle(section);
    auto* title =
        PreferencesKit::label(titleText, Typography::title(), Colors::textPrimary(), QStringLiteral("sectionTitle"));
    title->setAccessibleName(titleText + QStringLiteral(" section"));
    header->addWidget(title, 1, Qt::AlignVCenter);
    stack->addLayout(header);
    stack->addWidget(content);
    return card;
}

QAbstractButton* RefinedPreferencesModal::tabButton(PreferencesSectionType section) {
    auto* button = new TabButton(section);
    const QString title = PreferencesSection::title(section);
    button->setObjectName(QStringLiteral("tab_") + PreferencesSection::key(section));
    button->setAccessibleName(title + QStringLiteral(" settings"));
    button->setToolTip(QStringLiteral("Switch to ") + title + QStringLiteral(" settings"));
    button->setChecked(section == m_selectedSection);
    connect(button, &QAbstractButton::clicked, this, [this, section] { setSelectedSection(section); });
    return button;
}

QList<PreferencesSectionType> RefinedPreferencesModal::availableSections() const {
    // Always listed: the synced folder is chosen and Google Drive connected on the Backup tab itself, so it cannot wait
    // for either to be there.
    return {PreferencesSectionType::general, PreferencesSectionType::security, PreferencesSectionType::backup,
            PreferencesSectionType::feedback};
}

void RefinedPreferencesModal::setSelectedSection(PreferencesSectionType section) {
    const bool changed = m_selectedSection != section;
    m_selectedSection = section;
    // What is shown depends only on the selection, not on which tabs are offered.
    for (auto it = m_sections.cbegin(); it != m_sections.cend(); ++it)
        it.value()->setVisible(it.key() == section);
    for (int i = 0; i < m_tabBar->count(); ++i) {
        if (auto* tab = qobject_cast<QAbstractButton*>(m_tabBar->itemAt(i)->widget()))
            tab->setChecked(tab->objectName() == QStringLiteral("tab_") + PreferencesSection::key(section));
    }
    m_scroll->verticalScrollBar()->setValue(0);
    m_fittedHeight = -1;
    refit();
    if (changed) {
        // The newly shown section comes in with the tab's quick ease-in-out.
        fadeIn(m_sections.value(section), DesignSystem::Animation::quick());
        emit selectedSectionChanged();
    }
}

void RefinedPreferencesModal::showRecoverFiles() {
    setSelectedSection(PreferencesSectionType::backup);
    if (auto* backup = m_backupSlot->findChild<BackupSection*>())
        backup->showUnifiedRecoveryDialog();
}

void RefinedPreferencesModal::refreshTabs() {
    while (m_tabBar->count() > 1) {
        QLayoutItem* item = m_tabBar->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QList<PreferencesSectionType> sections = availableSections();
    for (int i = 0; i < sections.size(); ++i)
        m_tabBar->insertWidget(i, tabButton(sections.at(i)));
    m_fittedHeight = -1;
    refit();
}

QWidget* RefinedPreferencesModal::generalSupportSlot() const {
    return m_general ? m_general->supportSlot() : nullptr;
}

QWidget* RefinedPreferencesModal::focusTarget(FocusedField field) const {
    switch (field) {
    case FocusedField::closeButton:
        return m_closeButton;
    case FocusedField::startAtLogin:
        return findChild<QWidget*>(QStringLiteral("startAtLogin"));
    case FocusedField::enableTouchID:
        return findChild<QWidget*>(QStringLiteral("enableTouchID"));
    case FocusedField::enforceStrongPasswords:
        return findChild<QWidget*>(QStringLiteral("enforceStrongPasswords"));
    case FocusedField::masterPasswordButton:
        return findChild<QWidget*>(QStringLiteral("masterPasswordButton"));
    }
    return nullptr;
}

void RefinedPreferencesModal::handleCloseAttempt() {
    if (isDismissed())
        return;
    if (m_setIsPresented)
        m_setIsPresented(false);
    // The presenter normally closes the window when its flag falls; one that does not still sees it close.
    dismiss();
}

void RefinedPreferencesModal::reportError(const QString& message, ErrorKind kind) {
    m_errorMessage = message;
    m_errorKind = kind;
    // One error sheet at a time: while one is up, a further failure only updates the text.
    setShowingError(true);
}

void RefinedPreferencesModal::setShowingError(bool value) {
    if (m_showingError == value)
        return;
    m_showingError = value;
    if (value && !isDismissed()) {
        // Sheets close before their callbacks run, so a failure reported from one is hosted by this window.
        QPointer<RefinedPreferencesModal> self(this);
        ErrorDialog::present(
            m_errorMessage,
            [self] {
                if (self)
                    self->setShowingError(false);
            },
            m_errorKind);
    }
    emit showingErrorChanged();
}

void RefinedPreferencesModal::setShowingFeedbackDialog(bool value) {
    if (m_showingFeedbackDialog == value)
        return;
    m_showingFeedbackDialog = value;
    emit showingFeedbackDialogChanged();
}

void RefinedPreferencesModal::announce(const QString& text) {
    // Qt has no announcement request: an alert on a hidden label carries the text to assistive technology.
    m_announcer->setText(text);
    m_announcer->setAccessibleName(text);
    QAccessibleEvent event(m_announcer, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    emit announced(text);
}

void RefinedPreferencesModal::refit() {
    m_refitQueued = false;
    if (isDismissed())
        return;
    // Refitting touches every part's geometry, which asks for layouts again: act only when the content's height
    // moved, so the two do not chase each other.
    const int height = m_scroll->sizeHint().height() + m_tabBar->sizeHint().height();
    if (height == m_fittedHeight && isVisible())
        return;
    m_fittedHeight = height;
    m_scroll->updateGeometry();
    fitToContent();
}

void RefinedPreferencesModal::mousePressEvent(QMouseEvent* event) {
    // A click on the backdrop around the card closes the window; one inside the card does not.
    if (event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint())) {
        event->accept();
        handleCloseAttempt();
        return;
    }
    SheetDialog::mousePressEvent(event);
}

void RefinedPreferencesModal::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    if (m_openingStarted)
        return;
    m_openingStarted = true;
    // The desktop offers no reduce-motion preference, so the card always comes in with the scale and the fade.
    new CardEntrance(m_card);
    // The card takes the focus 0.1 s after opening and the opening is announced 0.3 s after that. The timers die
    // with the window, and a window already closed announces nothing.
    QTimer::singleShot(Clock::instance().duration(100ms), this, [this] {
        if (isDismissed())
            return;
        m_card->setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(Clock::instance().duration(300ms), this, [this] {
            if (!isDismissed())
                announce(QStringLiteral("Settings modal opened"));
        });
    });
    if (!availableSections().contains(m_selectedSection))
        setSelectedSection(PreferencesSectionType::general);
}

void RefinedPreferencesModal::hideEvent(QHideEvent* event) {
    SheetDialog::hideEvent(event);
    if (!event->spontaneous() && m_openingStarted && !m_closedAnnounced) {
        m_closedAnnounced = true;
        announce(QStringLiteral("Settings modal closed"));
    }
}

bool RefinedPreferencesModal::eventFilter(QObject* watched, QEvent* event) {
    // A tab whose content grows or shrinks (a row appears) refits the window.
    if (watched == m_sectionColumn && event->type() == QEvent::LayoutRequest && !m_refitQueued) {
        m_refitQueued = true;
        QTimer::singleShot(0, this, &RefinedPreferencesModal::refit);
    }
    return SheetDialog::eventFilter(watched, event);
}
