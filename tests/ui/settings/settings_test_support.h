#pragma once

#include "engine/GoogleDriveManager.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"
#include "support/Await.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"
#include "support/WindowTestSupport.h"
#include "ui/settings/PreferencesKit.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QLayout>
#include <QPointer>

// The settings window over a shown main window, with the shared sheets installed, and the cloud services set up as
// a test needs them: iCloud is available while the synced-folder setting names a scratch folder; Google Drive is
// connected through the client's test switch.
class SettingsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window.show();
    }

    void TearDown() override {
        WindowTest::TearDown();
        QCoreApplication::processEvents();
    }

    static void setICloudAvailable(bool available) {
        UbiquityContainer::setFolder(available ? TestEnvironment::scratch(QStringLiteral("icloud")) : QString());
    }
    static void setDriveConnected(bool connected) {
        GoogleDriveManager::shared().setAuthenticatedForTesting(connected);
    }

    RefinedPreferencesModal* openSettings() {
        presented = true;
        auto* modal = new RefinedPreferencesModal([this](bool value) { presented = value; });
        SheetHost::present(modal);
        settings = modal;
        return modal;
    }

    // The object names of the tab buttons, left to right.
    static QStringList tabNames(RefinedPreferencesModal* modal) {
        QStringList names;
        auto* bar = modal->findChild<QWidget*>(QStringLiteral("tabBar"));
        for (int i = 0; bar && i < bar->layout()->count(); ++i) {
            if (QWidget* tab = bar->layout()->itemAt(i)->widget())
                names << tab->objectName();
        }
        return names;
    }

    static QString checkedTab(RefinedPreferencesModal* modal) {
        for (auto* tab : modal->findChildren<QAbstractButton*>()) {
            if (tab->objectName().startsWith(QStringLiteral("tab_")) && tab->isChecked())
                return tab->objectName();
        }
        return QString();
    }

    template <typename T = QWidget> static T* child(QWidget* parent, const QString& name) {
        T* found = parent ? parent->findChild<T*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return found;
    }

    // Clicks the middle of a switch's track.
    static void flip(PreferencesToggle* toggle) {
        ASSERT_NE(toggle, nullptr);
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->switchRect().center());
    }

    FastClock clock;
    ScopedClock scopedClock{clock};
    bool presented = false;
    QPointer<RefinedPreferencesModal> settings;
};
