#pragma once

#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/WindowTestSupport.h"
#include "ui/dashboard/DashboardView.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// A dashboard in the test window, with the file chooser and the desktop answered by doubles.
class DashboardWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        files = FakeFileDialogs::install();
        desktop = FakeDesktopServices::install();
    }

    // Puts a new dashboard in the window and shows it: exposed, or active when `activate` (keyboard tests).
    DashboardView* showDashboard(bool activate = false) {
        dashboard = new DashboardView;
        window.setCentralWidget(dashboard);
        window.show();
        if (activate) {
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        } else {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        QCoreApplication::processEvents();
        return dashboard;
    }

    std::shared_ptr<FakeFileDialogs> files;
    std::shared_ptr<FakeDesktopServices> desktop;
    DashboardView* dashboard = nullptr;
};
