// Shows the feedback form, the welcome sheet or the support and update blocks, for checking them by eye.
// `feedback_gallery --view NAME [--screenshot FILE]`, NAME one of: feedback, feedback-filled, onboarding, blocks,
// blocks-error (the update check failed). With --screenshot it saves the screen and exits.
#include "GalleryHome.h"

#include "platform/store/SettingsStore.h"
#include "services/FeedbackManager.h"
#include "services/OnboardingManager.h"
#include "services/SupportManager.h"
#include "services/UpdateManager.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/SheetHost.h"
#include "ui/settings/SupportUpdateBlocks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// Opens one feedback, onboarding or settings view in an otherwise empty main window. The views
// take two paths: the blocks are built into the window as its central widget before it is shown,
// while the feedback form and the welcome sheet are presented by a 200 ms timer, once SheetHost
// has the window and the event loop runs. feedback-filled then fills the form by object name
// without submitting it. An unknown or missing --view leaves the bare window.
int main(int argc, char* argv[]) {
    GalleryHome home;
    QApplication app(argc, argv);
    // Set before the UpdateManager is made, so anything that reads the application version from
    // then on gets this one.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    const QStringList args = app.arguments();
    const auto option = [&](const QString& name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    const QString view = option(QStringLiteral("--view"));
    const QString screenshot = option(QStringLiteral("--screenshot"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    window.resize(900, 700);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    window.setPalette(palette);
    SheetHost::setMainWindow(&window);
    SheetHost::installSheets();

    if (view.startsWith(QStringLiteral("blocks"))) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        auto* updates = new UpdateManager(ServiceEndpoint{view == QStringLiteral("blocks-error")
                                                              ? QStringLiteral("http://insecure.example/feed")
                                                              : QString()},
                                          SettingsStore::shared());
        // The check is started before the blocks are built on the same manager, and only for this
        // view; plain blocks starts none here.
        if (view == QStringLiteral("blocks-error"))
            updates->performUpdateCheck(false);
        column->addWidget(new SupportUpdateBlocks(SupportManager::shared(), *updates));
        column->addStretch(1);
        window.setCentralWidget(page);
    }
    window.show();

    QTimer::singleShot(200, &window, [view] {
        // The prefix matches feedback and feedback-filled alike, so both open the form and only
        // the second goes on to fill it.
        if (view.startsWith(QStringLiteral("feedback"))) {
            FeedbackDialog* form = FeedbackDialog::present(FeedbackManager::shared());
            if (view == QStringLiteral("feedback-filled")) {
                if (auto* star = form->findChild<QAbstractButton*>(QStringLiteral("star4")))
                    star->click();
                form->findChild<QPlainTextEdit*>(QStringLiteral("commentEditor"))
                    ->setPlainText(QStringLiteral("The bulk protect flow is great."));
                form->findChild<QLineEdit*>(QStringLiteral("emailField"))->setText(QStringLiteral("me@example.com"));
            }
        } else if (view == QStringLiteral("onboarding")) {
            OnboardingView::present(OnboardingManager::shared());
        }
    });
    if (!screenshot.isEmpty()) {
        // Due 1300 ms after the sheet's timer, which leaves time for the sheet to be drawn before
        // the whole screen is grabbed.
        QTimer::singleShot(1500, &app, [&] {
            window.screen()->grabWindow(0).save(screenshot);
            app.quit();
        });
    }
    return app.exec();
}
