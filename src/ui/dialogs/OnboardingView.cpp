/*
 * Builds the welcome sheet with its three numbered steps and opens or closes it as the manager's
 * flag changes. bindToManager() drives this: it calls present() when the flag is up and no sheet
 * is open, and dismisses the open sheet when the flag drops. The user's answer travels back
 * through the "Get Started" button or the cancel path, which reads m_closedByUser; the key and
 * close handlers must set that member before they pass their event to SheetDialog. Whether a tray
 * host exists is asked once, in the constructor, and picks the wording of two texts.
 */
#include "ui/dialogs/OnboardingView.h"

#include "platform/desktop/StatusItem.h"
#include "services/OnboardingManager.h"
#include "ui/design/BodyFilledButtonStyle.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetHost.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Creates a label without a parent; the caller puts it into a layout. The colour goes in through
// the palette's WindowText role, which QLabel uses for its text.
QLabel* text(const QString& content, const QFont& font, const QColor& color, const QString& objectName) {
    auto* label = new QLabel(content);
    label->setObjectName(objectName);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Returns the label it was given, so it can be wrapped around a text() call. Word wrap makes the
// label's height depend on its width, which present() takes into account when it sizes the sheet.
QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// The application's logo, scaled to fit 64 x 64; nothing when the resource is missing.
class LogoView : public QWidget {
public:
    LogoView() {
        setObjectName(QStringLiteral("logo"));
        setFixedSize(64, 64);
        const QString path = QStringLiteral(":/app/logo.svg");
        // The isNull() test in paintEvent() relies on this check: the icon stays
        // default-constructed unless the file exists. The widget keeps its fixed size either way,
        // so the header's layout does not shift.
        if (QFile::exists(path))
            m_icon = QIcon(path);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_icon.isNull())
            return;
        QPainter painter(this);
        m_icon.paint(&painter, rect(), Qt::AlignCenter);
    }

private:
    QIcon m_icon;
};

// The round number badge: a brand-coloured circle with a soft blue shadow below it.
class NumberBadge : public QLabel {
public:
    explicit NumberBadge(const QString& number)
        : QLabel(number) {
        setObjectName(QStringLiteral("stepNumber"));
        setFixedSize(36, 37);
        setAlignment(Qt::AlignCenter);
        setFont(Typography::scaledFont(15, QFont::Bold, Typography::Design::rounded));
    }

protected:
    // QLabel's own painting is not called, so the number is drawn by hand. It is centred on the
    // circle, whose middle is at y = 17, and not on the 37-pixel-high widget, whose middle is at
    // 18.5.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(1, 0, 34, 34);
        const QColor shadow = withOpacity(StandardColors::blue(), 0.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        // Drawn before the circle, which then covers all but a rim. Moved down by 1 and grown by
        // 0.5 on each side, the shadow spans 0.5 to 35.5 both ways, so it fits the 36 x 37 widget
        // and shows 1.5 pixels below the circle, whose lower edge is at 34.
        painter.drawEllipse(circle.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
        painter.setBrush(Colors::primary());
        painter.drawEllipse(circle);
        painter.setPen(StandardColors::white());
        painter.setFont(font());
        // text() is QLabel's member here; inside this class it hides the helper function of the
        // same name.
        painter.drawText(circle, Qt::AlignCenter, text());
    }
};

} // namespace

OnboardingStep::OnboardingStep(const QString& number, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    // The number becomes part of the object name, as in "onboardingStep1", so steps shown together
    // need different numbers to be told apart by name.
    setObjectName(QStringLiteral("onboardingStep") + number);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(14);
    m_number = new NumberBadge(number);
    row->addWidget(m_number, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title =
        text(title, Typography::scaledFont(15, QFont::DemiBold), StandardColors::white(), QStringLiteral("stepTitle"));
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_description =
        text(description, Typography::scaledFont(13), Colors::textSecondary(), QStringLiteral("stepDescription"));
    // Wraps and grows downwards; never cut off.
    m_description->setWordWrap(true);
    texts->addWidget(m_description);
    // The stretch gives the texts all the width the fixed-size badge leaves, and the labels wrap
    // within it.
    row->addLayout(texts, 1);
}

QString OnboardingStep::number() const {
    return m_number->text();
}

QString OnboardingStep::title() const {
    return m_title->text();
}

QString OnboardingStep::description() const {
    return m_description->text();
}

void OnboardingStep::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1-pixel outline inside the widget: at a width of 100 the path
    // runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(shape, Colors::bgPanel());
    // The system gray (dark appearance) at 0.15.
    const QColor outline = withOpacity(QColor(0x8E, 0x8E, 0x93), 0.15);
    painter.setPen(QPen(outline, 1));
    // Stroked after the fill, which would otherwise cover the inner half of the line. The painter
    // has no brush set, so this call draws the outline alone.
    painter.drawPath(shape);
}

OnboardingView::OnboardingView(OnboardingManager& manager, QWidget* parent)
    : SheetDialog(sheetWidth, parent)
    , m_manager(manager) {
    setObjectName(QStringLiteral("onboardingView"));
    setWindowTitle(QStringLiteral("Welcome to Cobaltwren"));
    // Esc and the title bar's close are the user's answer as much as "Get Started": stored, the sheet does not come
    // back. A close the user did not make (the window underneath going away, the application quitting) stores
    // nothing: the next launch shows the sheet again.
    setCancelPath([this] {
        if (m_closedByUser)
            m_manager.completeOnboarding();
        else
            m_manager.setShouldShowOnboarding(false);
    });
    // The `this->` is needed: the new variable already hides the member function of the same name
    // within its own initialiser.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    setPalette(palette);

    column()->setContentsMargins(35, 35, 35, 35);
    column()->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(14);
    header->addWidget(new LogoView, 0, Qt::AlignHCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(centred(text(QStringLiteral("Welcome to Cobaltwren"),
                                   Typography::scaledFont(22, QFont::Bold, Typography::Design::rounded),
                                   StandardColors::white(), QStringLiteral("onboardingTitle"))));
    titles->addWidget(centred(text(QStringLiteral("Protect your sensitive files with ease"),
                                   Typography::scaledFont(15, QFont::Medium), Colors::textSecondary(),
                                   QStringLiteral("onboardingSubtitle"))));
    header->addLayout(titles);
    column()->addLayout(header);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(16);
    steps->setContentsMargins(18, 0, 18, 0);
    steps->addWidget(new OnboardingStep(QStringLiteral("1"), QStringLiteral("Protect Your First File"),
                                        QStringLiteral("Click 'Protect New Item' or drag & drop files into the "
                                                       "dashboard")));
    steps->addWidget(new OnboardingStep(QStringLiteral("2"), QStringLiteral("Choose Protection Method"),
                                        QStringLiteral("Select password or fingerprint protection for secure access")));
    // Without a tray host there is no icon to point at: the window is where the app is.
    const bool tray = StatusItem::isHostAvailable();
    steps->addWidget(new OnboardingStep(QStringLiteral("3"), QStringLiteral("Access Anytime"), accessText(tray)));
    column()->addLayout(steps);
    // Takes up spare height, so the footer stays at the bottom when the sheet is taller than its
    // content.
    column()->addStretch(1);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(10);
    auto* getStarted = new QPushButton(QStringLiteral("Get Started"));
    getStarted->setObjectName(QStringLiteral("getStartedButton"));
    getStarted->setAutoDefault(false);
    getStarted->setCursor(Qt::PointingHandCursor);
    buttonStyle(getStarted, BodyFilledButtonStyle{Colors::primary(), 8, 0.06});
    getStarted->setFont(Typography::scaledFont(14, QFont::DemiBold));
    getStarted->setMinimumSize(160, 38);
    footer->addWidget(getStarted, 0, Qt::AlignHCenter);
    footer->addWidget(centred(text(settingsNoteText(tray), Typography::captionText(), Colors::textSecondary(),
                                   QStringLiteral("onboardingNote"))));
    column()->addLayout(footer);

    // Calls completeOnboarding() directly and does not consult m_closedByUser: the click is itself
    // the user's answer.
    connect(getStarted, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager.completeOnboarding(); }); });
    setDefaultButton(getStarted);
}

// Only a plain Esc counts as the user's close. The keypad flag is masked out, so it makes no
// difference, while Shift+Esc leaves m_closedByUser as it was.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
        m_closedByUser = true;
    SheetDialog::keyPressEvent(event);
}

void OnboardingView::closeEvent(QCloseEvent* event) {
    // The window's own close (its title bar's button, the window manager's close key).
    m_closedByUser = true;
    SheetDialog::closeEvent(event);
}

// The tray state comes in as a parameter, so either wording can be had whatever the desktop
// offers; settingsNoteText() works the same way.
QString OnboardingView::accessText(bool trayHost) {
    if (trayHost)
        return QStringLiteral("Use the Cobaltwren icon in the system tray or the dashboard to unlock your files");
    return QStringLiteral("Use the dashboard to unlock your files. Closing its window keeps Cobaltwren running: start "
                          "Cobaltwren again from the applications menu to show the window");
}

QString OnboardingView::settingsNoteText(bool trayHost) {
    if (trayHost)
        return QStringLiteral("You can always open settings later from the Cobaltwren icon in the system tray");
    return QStringLiteral("You can always open settings later with Settings... in the dashboard");
}

OnboardingView* OnboardingView::present(OnboardingManager& manager) {
    auto* view = new OnboardingView(manager);
    QWidget* host = SheetHost::hostWindow();
    // The window flags are passed along because setParent() with a parent alone would drop the
    // window flag and embed the sheet in the host as an ordinary child. Without a host the sheet
    // opens with no parent.
    if (host)
        view->setParent(host, view->windowFlags());
    view->watchHost(host);
    // 580 x 480, taller only when wider fonts would otherwise cut a step's text.
    int height = sheetHeight;
    // Wrapped labels make the layout's height depend on its width, so the height is asked for at
    // the sheet's fixed width: a need of 520 gives 520, a need of 450 stays at 480.
    if (QLayout* content = view->layout(); content && content->hasHeightForWidth())
        height = std::max(height, content->totalHeightForWidth(sheetWidth));
    view->setFixedSize(sheetWidth, height);
    view->open();
    return view;
}

// The connection stores its own copy of `follow`, so the pointer to the open sheet sits behind a
// shared_ptr that the copies share. The QPointer inside turns null when the sheet is destroyed,
// which lets a later rise of the flag open a new one. A repeated signal with the flag up and a
// sheet open matches neither branch. The manager is captured by reference and is also the
// connection's context, so the connection ends with it.
void OnboardingView::bindToManager(OnboardingManager& manager) {
    auto current = std::make_shared<QPointer<OnboardingView>>();
    const auto follow = [&manager, current] {
        if (manager.shouldShowOnboarding() && !*current) {
            *current = present(manager);
        } else if (!manager.shouldShowOnboarding() && *current) {
            QPointer<OnboardingView> open = *current;
            // Emptied before dismiss(): should the dismissal lead to another flag change, the
            // nested call finds no current sheet and does not dismiss this one twice.
            current->clear();
            open->dismiss();
        }
    };
    QObject::connect(&manager, &OnboardingManager::shouldShowOnboardingChanged, &manager, follow);
    // The signal reports changes only, so a flag that is already up when binding needs this first
    // call.
    if (manager.shouldShowOnboarding())
        follow();
}
