// Shows the launch-at-login views for checking them by eye: the toggle with its status details and a success
// message, a status view holding an error with its recovery actions, and the compact badge in several states.
// Each facade works on a back end kept in memory and settings of its own. `launch_at_login_gallery
// [--screenshot FILE]`: with --screenshot it saves the screen and exits.
#include "GalleryHome.h"

#include "platform/store/SettingsStore.h"
#include "services/LaunchAtLoginError.h"
#include "services/LaunchAtLoginErrorHandler.h"
#include "services/LaunchAtLoginService.h"
#include "services/LaunchAtLoginServiceManager.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/settings/LaunchAtLoginCompactBadge.h"
#include "ui/settings/LaunchAtLoginStatusView.h"
#include "ui/settings/LaunchAtLoginToggle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <chrono>

#include <memory>

namespace {

// The registration in memory; `refuse` makes every change fail.
class MemoryLoginItems : public LaunchAtLoginService {
public:
    MemoryLoginItems(bool registered, bool refuse, bool slow = false)
        : m_registered(registered)
        , m_refuse(refuse)
        , m_slow(slow) {}

    QCoro::Task<> registerItem() override {
        if (m_refuse)
            throw LaunchAtLoginError::registrationFailed("Permission denied");
        m_registered = true;
        co_return;
    }
    QCoro::Task<> unregisterItem() override {
        if (m_refuse)
            throw LaunchAtLoginError::unregistrationFailed("Permission denied");
        m_registered = false;
        co_return;
    }
    QCoro::Task<bool> isRegistered() override {
        // A slow system answers after a minute: meanwhile the views show their busy state.
        if (m_slow)
            co_await QCoro::sleepFor(std::chrono::minutes(1));
        co_return m_registered;
    }

private:
    bool m_registered;
    bool m_refuse;
    bool m_slow;
};

// A facade over its own memory back end and its own settings, with "startAtLogin" as given.
LaunchAtLoginServiceManager* facade(const QString& name, bool startAtLogin, bool registered, bool refuse,
                                    QObject* owner, bool slow = false) {
    auto* store = new SettingsStore(QDir::homePath() + "/" + name + ".conf");
    store->setParent(owner);
    store->setValue(QStringLiteral("startAtLogin"), startAtLogin);
    return new LaunchAtLoginServiceManager(std::make_shared<MemoryLoginItems>(registered, refuse, slow), store, owner);
}

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(Typography::sectionHeader());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colors::textPrimary());
    label->setPalette(palette);
    return label;
}

} // namespace

int main(int argc, char* argv[]) {
    GalleryHome home;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString screenshot;
    if (const qsizetype at = args.indexOf(QStringLiteral("--screenshot")); at >= 0 && at + 1 < args.size())
        screenshot = args.at(at + 1);

    // The views' primary text follows the application palette: give it the dark appearance's.
    QPalette appPalette = QApplication::palette();
    appPalette.setColor(QPalette::WindowText, Colors::textPrimary());
    QApplication::setPalette(appPalette);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Launch at login"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);

    LaunchAtLoginServiceManager* enabled = facade("enabled", true, true, false, &window);
    LaunchAtLoginServiceManager* failing = facade("failing", true, false, true, &window);
    LaunchAtLoginServiceManager* disabled = facade("disabled", false, false, false, &window);
    LaunchAtLoginServiceManager* slow = facade("slow", false, false, false, &window, true);

    layout->addWidget(heading(QStringLiteral("Toggle with status details")));
    auto* toggle = new LaunchAtLoginToggle(*enabled, QStringLiteral("Launch at login"),
                                           QStringLiteral("Start Cobaltwren automatically when you log in, hidden "
                                                          "in the menu bar."),
                                           true);
    layout->addWidget(toggle);

    layout->addWidget(heading(QStringLiteral("Status view with an error and its recovery actions")));
    auto* handler = new EnhancedLaunchAtLoginErrorHandler(&window);
    auto* status = new LaunchAtLoginStatusView(failing->manager(), failing->observer(), *handler, true, true);
    layout->addWidget(status);

    layout->addWidget(heading(QStringLiteral("Compact badges: enabled, error, disabled, synchronizing")));
    auto* badges = new QHBoxLayout;
    badges->setSpacing(12);
    badges->addWidget(new LaunchAtLoginCompactBadge(*enabled));
    badges->addWidget(new LaunchAtLoginCompactBadge(*failing));
    badges->addWidget(new LaunchAtLoginCompactBadge(*disabled));
    badges->addWidget(new LaunchAtLoginCompactBadge(*slow));
    badges->addStretch(1);
    layout->addLayout(badges);
    layout->addStretch(1);

    window.resize(560, 520);
    window.move(0, 0);
    window.show();

    // The failing facade's start-up leaves its error; the status view's handler shows it.
    QTimer::singleShot(300, &app, [&] {
        if (failing->lastError())
            handler->handleError(*failing->lastError());
        toggle->errorHandler().showSuccessMessage(QStringLiteral("Launch at login enabled"));
    });
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(1200, &app, [&] {
            window.screen()->grabWindow(0).save(screenshot);
            app.quit();
        });
    }
    return app.exec();
}
