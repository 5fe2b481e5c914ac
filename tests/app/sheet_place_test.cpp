// Sheets on a real X display under a window manager, where the frame and the place the manager gives are real: the
// bulk protection sheet with a long list stays on a 720-high screen, and the welcome sheet stands centred on its
// window on a 1920 x 1080 screen; a reader is told where the settings window is from the moment it is up.
#include "app/OstrevelApp.h"
#include "platform/store/SettingsStore.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ScreenWithWindowManager.h"
#include "support/TestEnvironment.h"
#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

// The window's client area as the X server has it.
std::optional<QRect> serverGeometry(QWidget* window) {
    const std::optional<QPoint> position = serverPosition(window);
    if (!position)
        return std::nullopt;
    return QRect(*position, window->size());
}

template <typename T> T* shownSheet() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<T*>(widget); sheet && sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

// The window manager's process, when the child is to hold it back while its windows come up.
constexpr const char* kHeldManager = "COBALTWREN_TEST_HELD_WINDOW_MANAGER";

void runOnScreen(const QString& size, const QString& child, bool managerLate = false) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xwininfo";
    ScreenWithWindowManager screen(size);
    ASSERT_FALSE(screen.display.isEmpty()) << "Xvfb did not start";
    std::cout << "window manager: " << (screen.managerName.isEmpty() ? "none" : qPrintable(screen.managerName))
              << std::endl;
    QMap<QString, QString> variables = screen.childVariables();
    if (managerLate) {
        if (screen.managerName.isEmpty())
            GTEST_SKIP() << "needs a window manager";
        variables.insert(QString::fromLatin1(kHeldManager), QString::number(screen.manager.processId()));
    }
    const auto result = ChildProcess::run(child, variables, 120000);
    std::cout << qPrintable(result.output.right(4000)) << std::endl;
    EXPECT_TRUE(result.passed()) << qPrintable(result.describe());
}

} // namespace

CHILD_TEST(SheetsOnAScreen, TheBulkSheetWithTwelveItemsStaysOnTheScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    QTest::qWait(500); // framed and placed
    QStringList paths;
    for (int i = 1; i <= 12; ++i) {
        paths << TestEnvironment::scratch(QStringLiteral("bulk")) + QStringLiteral("/Scan %1.pdf").arg(i);
        TestEnvironment::writeFile(paths.last(), "content");
    }
    app.dashboard()->showBulkFilePicker();
    BulkFilePickerView* sheet = nullptr;
    ASSERT_TRUE(eventually([&] { return (sheet = shownSheet<BulkFilePickerView>()) != nullptr; }));
    QTest::qWait(600); // framed, placed
    sheet->handleFileSelection(FileDialogs::Result{paths, std::nullopt, false});
    QTest::qWait(600); // refitted, and framed again
    const QRect screen = sheet->screen()->geometry();
    const std::optional<QRect> onServer = serverGeometry(sheet);
    ASSERT_TRUE(onServer.has_value());
    std::cout << "sheet " << onServer->x() << "," << onServer->y() << " " << onServer->width() << "x"
              << onServer->height() << " on " << screen.width() << "x" << screen.height() << std::endl;
    EXPECT_TRUE(screen.contains(*onServer))
        << "bottom at " << onServer->bottom() + 1 << "; Qt has the frame at " << sheet->frameGeometry().y() << "+"
        << sheet->frameGeometry().height() << ", the client at " << sheet->geometry().y();
    EXPECT_TRUE(screen.contains(sheet->frameGeometry()));
    // Its list scrolls; its buttons are on the screen.
    auto* list = sheet->findChild<QScrollArea*>(QStringLiteral("selectedItemsScroll"));
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    for (const char* name : {"protectItemsButton", "cancelButton"}) {
        auto* button = sheet->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        const QPoint at = button->mapTo(sheet, QPoint(0, 0)) + onServer->topLeft();
        EXPECT_TRUE(screen.contains(QRect(at, button->size()))) << name;
    }
    sheet->dismiss();
}

TEST(SheetsOnAScreen, TheBulkSheetWithTwelveItemsStaysOnA720HighScreen) {
    runOnScreen(QStringLiteral("1280x720"),
                QStringLiteral("SheetsOnAScreen.TheBulkSheetWithTwelveItemsStaysOnTheScreen"));
}

CHILD_TEST(SheetsOnAScreen, TheWelcomeSheetIsCentredOnItsWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // A first run: the welcome sheet comes up over the main window.
    SettingsStore::shared().setValue(QStringLiteral("hasCompletedOnboarding"), false);
    // A busy machine: the window manager gets to the windows only after both are up.
    const pid_t heldManager = qEnvironmentVariableIntValue(kHeldManager);
    if (heldManager > 0)
        ASSERT_EQ(::kill(heldManager, SIGSTOP), 0);
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    OnboardingView* sheet = nullptr;
    ASSERT_TRUE(eventually([&] { return (sheet = shownSheet<OnboardingView>()) != nullptr; }));
    if (heldManager > 0) {
        QCoreApplication::processEvents(); // the requests to show both reach the server
        EXPECT_FALSE(app.mainWindow()->windowHandle()->isExposed());
        ASSERT_EQ(::kill(heldManager, SIGCONT), 0);
    }
    // Both framed and placed by the window manager, whenever it gets to it.
    std::optional<QRect> window;
    std::optional<QRect> welcome;
    eventually([&] {
        window = serverGeometry(app.mainWindow());
        welcome = serverGeometry(sheet);
        return window && welcome && std::abs(welcome->center().x() - window->center().x()) <= 1 &&
               window->contains(*welcome);
    });
    ASSERT_TRUE(window && welcome);
    std::cout << "window " << window->x() << "," << window->y() << " " << window->width() << "x" << window->height()
              << ", welcome " << welcome->x() << "," << welcome->y() << " " << welcome->width() << "x"
              << welcome->height() << std::endl;
    EXPECT_LE(std::abs(welcome->center().x() - window->center().x()), 1);
    EXPECT_TRUE(window->contains(*welcome));
    sheet->dismiss();
}

TEST(SheetsOnAScreen, TheWelcomeSheetIsCentredOnItsWindowAt1920x1080) {
    runOnScreen(QStringLiteral("1920x1080"), QStringLiteral("SheetsOnAScreen.TheWelcomeSheetIsCentredOnItsWindow"));
}

TEST(SheetsOnAScreen, TheWelcomeSheetIsCentredOnItsWindowPlacedAfterIt) {
    runOnScreen(QStringLiteral("1920x1080"), QStringLiteral("SheetsOnAScreen.TheWelcomeSheetIsCentredOnItsWindow"),
                true);
}

CHILD_TEST(SheetsOnAScreen, TheSettingsWindowIsWhereTheReaderIsTold) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QAccessible::setActive(true);
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    QTest::qWait(500);
    app.dashboard()->showPreferences();
    ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    RefinedPreferencesModal* settings = app.settingsWindow();
    // Framed and placed, no tab chosen, nothing resized: the reader is told the server's place once the window
    // manager's word has reached the window, without a resize.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(settings);
    std::optional<QRect> onServer;
    eventually([&] {
        onServer = serverGeometry(settings);
        return onServer && node->rect() == *onServer;
    });
    ASSERT_TRUE(onServer.has_value());
    std::cout << "settings on the server " << onServer->x() << "," << onServer->y() << ", told " << node->rect().x()
              << "," << node->rect().y() << std::endl;
    EXPECT_EQ(node->rect(), *onServer);
    // Its controls too, each where it is in the window.
    auto* tab = settings->findChild<QAbstractButton*>(QStringLiteral("tab_general"));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tab)->rect().topLeft(),
              onServer->topLeft() + tab->mapTo(settings, QPoint(0, 0)));
    app.dashboard()->setShowingSettings(false);
}

TEST(SheetsOnAScreen, TheSettingsWindowIsWhereTheReaderIsToldOnA720HighScreen) {
    runOnScreen(QStringLiteral("1280x720"), QStringLiteral("SheetsOnAScreen.TheSettingsWindowIsWhereTheReaderIsTold"));
}
