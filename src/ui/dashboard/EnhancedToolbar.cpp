/*
 * Builds a horizontal bar with a logo and title block on the left and command buttons on the
 * right, plus two window-wide shortcuts. The constructor does nearly all the work, and afterwards
 * the bar only reacts to signals. Buttons and shortcuts run the same stored callbacks, so a
 * command does the same from mouse and keyboard. The badge mirrors the update manager: either of
 * two change signals leads to refreshUpdateBadge, which reads the state afresh, and a click leads
 * to openUpdate. The small helpers at the top return widgets without a parent, which the layouts
 * then adopt.
 */
#include "ui/dashboard/EnhancedToolbar.h"

#include "services/ReleaseDownload.h"
#include "services/UpdateManager.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

namespace {

// The label has no parent when it is returned. The caller must add it to a layout, which hands it
// to the toolbar, or it would leak.
QLabel* text(const QString& value, const QFont& font, const QColor& color, const QString& objectName) {
    auto* label = new QLabel(value);
    label->setObjectName(objectName);
    label->setFont(font);
    // By default a QLabel guesses whether its text is rich text. Fixing the format shows a value
    // that contains tags exactly as written.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A small rounded capsule of text on a fill that can be clicked: the update badge.
class Capsule : public QAbstractButton {
public:
    // Takes no keyboard focus, so Tab passes over it and clicking it leaves the focus where it
    // was.
    Capsule(const QString& value, const QFont& font, const QColor& color, const QColor& fill)
        : m_color(color)
        , m_fill(fill) {
        setText(value);
        setFont(font);
        setFocusPolicy(Qt::NoFocus);
    }

    // Text size plus 6 on the left and right and 2 above and below: text 90 wide and 13 high asks
    // for 102 by 17.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 2 * 6, metrics.height() + 2 * 2);
    }
    // The text is drawn whole and is not shortened, so a layout must not squeeze the capsule below
    // its full size.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QAbstractButton draws nothing itself, so both fill and text are painted here. The look is
    // the same when pressed or hovered.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, m_fill);
        painter.setPen(m_color);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_color;
    QColor m_fill;
};

// The version: text on a rounded fill, read as text (not a button) by assistive technology.
class TextCapsule : public QLabel {
public:
    TextCapsule(const QString& value, const QFont& font, const QColor& color, const QColor& fill)
        : QLabel(value)
        , m_fill(fill) {
        setFont(font);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        // The same 6 and 2 as in Capsule. QLabel counts its contents margins in its own size hint,
        // so no sizeHint is needed here.
        setContentsMargins(6, 2, 6, 2);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, color);
        setPalette(palette);
        // Fixed both ways, so spare room in the title row goes to the stretch and does not widen
        // the fill.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own. Two
            // painters must not be active on one widget at the same time. The order also matters:
            // the fill comes first and the text lands on top of it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(shape, m_fill);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

// The title doubles as the accessible name and the hint becomes the accessible description. A
// caller that passes an empty title has to set a name afterwards, as the About button does.
QPushButton* commandButton(const QString& title, const QString& symbol, qreal symbolSize, const QFont& font,
                           const QColor& symbolColor, const QString& objectName, const QString& hint) {
    auto* button = new QPushButton(title);
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setAccessibleDescription(hint);
    button->setFont(font);
    // Inside a dialog, an auto-default button would answer Enter when it has focus.
    button->setAutoDefault(false);
    button->setIcon(Icons::icon(symbol, symbolColor));
    // The size is cut to whole pixels: 16 stays 16, and 14.5 would become 14.
    button->setIconSize(QSize(int(symbolSize), int(symbolSize)));
    return button;
}

} // namespace

// The protect and preferences actions are called without a test, so both must be set: calling an
// empty std::function throws. Only the bulk action may be empty.
EnhancedToolbar::EnhancedToolbar(const QString& title, Action onProtectNewItem, Action onBulkProtect,
                                 Action onShowPreferences, UpdateManager* updateManager, QWidget* parent)
    : QWidget(parent)
    , m_onProtectNewItem(std::move(onProtectNewItem))
    , m_onBulkProtect(std::move(onBulkProtect))
    , m_onShowPreferences(std::move(onShowPreferences))
    , m_updateManager(updateManager ? updateManager : &UpdateManager::shared()) {
    setObjectName(QStringLiteral("toolbar"));
    // A plain child widget does not paint its Window colour unless this is on. Without it the
    // palette set below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    setPalette(palette);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 16, 24, 16);

    // Identity: logo, then the title row above the tagline.
    auto* identity = new QHBoxLayout;
    identity->setSpacing(12);
    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(32, 32);
    const QString logoPath = QStringLiteral(":/app/logo.svg");
    // If the resource is absent the label stays empty but keeps its 32 by 32 box, so the title
    // does not shift. The pixmap is rendered for the screen's scale: at a ratio of 2 it holds 64
    // by 64 device pixels.
    if (QFile::exists(logoPath))
        logo->setPixmap(QIcon(logoPath).pixmap(QSize(32, 32), devicePixelRatioF()));
    identity->addWidget(logo, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(text(title, Typography::titleXL(), Colors::textPrimary(), QStringLiteral("titleLabel")), 0,
                        Qt::AlignVCenter);
    // The version is read once, here, so the application must have set it before the toolbar is
    // built. "2.3.1" is shown as "v2.3.1".
    auto* version = new TextCapsule(QStringLiteral("v") + appVersion(), Typography::scaledFont(12, QFont::Medium),
                                    Colors::textSecondary(), Colors::bgPanel());
    version->setObjectName(QStringLiteral("versionCapsule"));
    version->setAccessibleName(version->text());
    titleRow->addWidget(version, 0, Qt::AlignVCenter);
    // Created in every case and only shown or hidden later, so refreshUpdateBadge needs no null
    // test.
    m_updateBadge = new Capsule(QStringLiteral("Update available"), Typography::scaledFont(10, QFont::Medium),
                                StandardColors::orange(), withOpacity(StandardColors::orange(), 0.1));
    m_updateBadge->setObjectName(QStringLiteral("updateBadge"));
    m_updateBadge->setAccessibleName(QStringLiteral("Update available"));
    m_updateBadge->setToolTip(QStringLiteral("Update available - Click to download"));
    m_updateBadge->setCursor(Qt::PointingHandCursor);
    connect(m_updateBadge, &QAbstractButton::clicked, this, &EnhancedToolbar::openUpdate);
    titleRow->addWidget(m_updateBadge, 0, Qt::AlignVCenter);
    // Takes the spare width, which keeps the version and the badge close to the title.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(text(QStringLiteral("Secure your files with ease"), Typography::scaledFont(13),
                          Colors::textSecondary(), QStringLiteral("taglineLabel")));
    identity->addLayout(texts);
    row->addLayout(identity);
    // Pushes the commands to the right edge.
    row->addStretch(1);

    // Commands.
    auto* commands = new QHBoxLayout;
    commands->setSpacing(12);
    m_protectButton = commandButton(QStringLiteral("Protect New Item"), QStringLiteral("plus"), 16,
                                    Typography::scaledFont(14, QFont::DemiBold), StandardColors::white(),
                                    QStringLiteral("protectNewItemButton"),
                                    QStringLiteral("Opens file picker to select items to protect"));
    buttonStyle(m_protectButton, PrimaryFilledButtonStyle{Colors::primary(), Colors::primaryGradient(), 8, 0.06});
    connect(m_protectButton, &QPushButton::clicked, this, [this] { m_onProtectNewItem(); });
    commands->addWidget(m_protectButton);
    // Without an action m_bulkButton keeps its null from the header, and bulkProtectButton()
    // passes that on.
    if (m_onBulkProtect) {
        m_bulkButton = commandButton(QStringLiteral("Bulk Protect"), QStringLiteral("square.stack.3d.up.fill"), 14,
                                     Typography::scaledFont(13, QFont::Medium), StandardColors::white(),
                                     QStringLiteral("bulkProtectButton"),
                                     QStringLiteral("Opens bulk file picker to protect multiple items"));
        buttonStyle(m_bulkButton, BodyFilledButtonStyle{withOpacity(Colors::primary(), 0.8), 8, 0.06});
        connect(m_bulkButton, &QPushButton::clicked, this, [this] { m_onBulkProtect(); });
        commands->addWidget(m_bulkButton);
    }
    m_preferencesButton = commandButton(
        QStringLiteral("Settings..."), QStringLiteral("gearshape.fill"), 16, Typography::scaledFont(14, QFont::Medium),
        Colors::textPrimary(), QStringLiteral("preferencesButton"), QStringLiteral("Opens application preferences"));
    // Named as the window it opens.
    m_preferencesButton->setToolTip(QStringLiteral("Settings"));
    buttonStyle(m_preferencesButton, BodyFilledButtonStyle{Colors::bgPanel(), 8, 0.06});
    connect(m_preferencesButton, &QPushButton::clicked, this, [this] { m_onShowPreferences(); });
    commands->addWidget(m_preferencesButton);
    m_aboutButton =
        commandButton(QString(), QStringLiteral("info.circle"), 16, Typography::scaledFont(14), Colors::textPrimary(),
                      QStringLiteral("aboutButton"), QStringLiteral("Shows the version and what Cobaltwren does"));
    // commandButton set the empty title as the accessible name. Without this line a screen reader
    // would have no name for a button that shows only an icon.
    m_aboutButton->setAccessibleName(QStringLiteral("About Cobaltwren"));
    m_aboutButton->setToolTip(QStringLiteral("About Cobaltwren"));
    buttonStyle(m_aboutButton, BodyFilledButtonStyle{Colors::bgPanel(), 8, 0.06});
    // Signal to signal: the toolbar holds no callback for About, and whoever listens decides what
    // opens.
    connect(m_aboutButton, &QPushButton::clicked, this, &EnhancedToolbar::aboutRequested);
    commands->addWidget(m_aboutButton);
    row->addLayout(commands);

    // The keys of the window (there is no Command key here). A second shortcut on the same key anywhere in the
    // window would make both ambiguous: neither would fire. "Ctrl+," is written out: the platform's standard
    // Preferences key is empty on Linux.
    m_protectShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    // The key works wherever the focus is in the window, not just inside the toolbar.
    m_protectShortcut->setContext(Qt::WindowShortcut);
    // A disabled button refuses clicks by itself, but the shortcut calls the action directly. The
    // test here keeps the key in step with the button.
    connect(m_protectShortcut, &QShortcut::activated, this, [this] {
        if (m_protectButton->isEnabled())
            m_onProtectNewItem();
    });
    m_preferencesShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
    m_preferencesShortcut->setContext(Qt::WindowShortcut);
    // Runs whatever the state of the settings button; only the protect key looks at its button.
    connect(m_preferencesShortcut, &QShortcut::activated, this, [this] { m_onShowPreferences(); });

    // Both signals end in the same slot, which asks the manager again and does not use what the
    // signal carries. Their order therefore does not matter.
    connect(m_updateManager, &UpdateManager::availableUpdateChanged, this, &EnhancedToolbar::refreshUpdateBadge);
    connect(m_updateManager, &UpdateManager::hasUpdateAvailableChanged, this, &EnhancedToolbar::refreshUpdateBadge);
    // The manager may have known of an update before this toolbar existed, and no signal would
    // come for it. With no update, this call is what hides the badge: a new child is shown along
    // with its parent.
    refreshUpdateBadge();
}

QString EnhancedToolbar::appVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

QAbstractButton* EnhancedToolbar::protectNewItemButton() const {
    return m_protectButton;
}

QAbstractButton* EnhancedToolbar::bulkProtectButton() const {
    return m_bulkButton;
}

QAbstractButton* EnhancedToolbar::preferencesButton() const {
    return m_preferencesButton;
}

QAbstractButton* EnhancedToolbar::aboutButton() const {
    return m_aboutButton;
}

QAbstractButton* EnhancedToolbar::updateBadge() const {
    return m_updateBadge;
}

void EnhancedToolbar::refreshUpdateBadge() {
    m_updateBadge->setVisible(m_updateManager->hasUpdateAvailable());
}

// Can be called directly as well as by the badge, and the release may have been withdrawn by then,
// so an empty value simply ends it.
void EnhancedToolbar::openUpdate() {
    const auto& update = m_updateManager->availableUpdate();
    if (!update)
        return;
    // Only an https address is handed to the desktop; the result is not examined and the badge stays.
    ReleaseDownload::open(update->downloadURL);
}
