/*
 * Collects the texts that the application shows or hands to assistive technology and searches them
 * for words that belong to another platform or an old product name. ShownTexts gathers texts from
 * widget trees, menus and error objects, and foreignWordsIn() tests each against a table of
 * patterns. The first two tests prove the table and the walker on known input, which the long walk
 * through the running app then relies on. The last test compares wording between windows instead.
 * Sheets are raised one at a time and dismissed before the next, because the helpers look at every
 * sheet that is up.
 */
#include "app/AppDelegate.h"
#include "app/MenuBarView.h"
#include "app/OstrevelApp.h"
#include "engine/Crypto.h"
#include "engine/GoogleDriveManager.h"
#include "engine/KeychainManager.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/StorageLayout.h"
#include "platform/desktop/Popover.h"
#include "platform/desktop/StatusItem.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RecoveryDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "services/FeedbackManager.h"
#include "services/LaunchAtLoginError.h"
#include "services/LaunchAtLoginErrorHandler.h"
#include "services/OnboardingManager.h"
#include "services/SupportManager.h"
#include "services/UpdateManager.h"
#include "shredder/ShredError.h"
#include "support/EngineFixture.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeFileDialogs.h"
#include "support/SeededItems.h"
#include "support/TestClock.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/design/PopPicker.h"
#include "ui/design/StatusViews.h"
#include "ui/dialogs/FeedbackDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/SheetDialog.h"
#include "ui/settings/BackupSection.h"
#include "ui/settings/PreferencesSectionType.h"
#include "ui/settings/RefinedPreferencesModal.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMetaProperty>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Words that are not this app's on this system, each with what it stands for here. A text that matches any row
// is reported with the row.
struct ForeignWord {
    // A regular expression, found anywhere in the text. `instead` plays no part in the matching;
    // it only tells the reader of a failure what to write.
    const char* pattern;
    bool ignoreCase;
    const char* instead;
};
// Built once, on the first call. Most rows use \b so that only whole words count: "finders" and
// "iCloudDriveFolder" pass. The row for the old spelling minds case, since "Cobaltwren" is right
// and "CobaltWren" is not, and its lookahead lets "CobaltWrenBackups" through. The number row
// wants a minus at the start or after a space and three digits or more, so " -25291" is caught and
// "2026-12-15" is not.
const QList<ForeignWord>& foreignWordTable() {
    static const QList<ForeignWord> table = {
        {R"(\btouch ?id\b)", true, "fingerprint"},
        {R"(\bfinder\b)", true, "file manager"},
        {R"(\bsystem (preferences|settings)\b)", true, "the desktop's settings"},
        {R"(\b(mac|macos)\b)", true, "the computer"},
        {R"(\bicloud\b)", true, "synced folder"},
        {R"(\bostrevel\b)", true, "Cobaltwren (the product's old name)"},
        {R"(\bmenu ?bar\b)", true, "the system tray"},
        {R"(\bkeychain\b)", true, "the keyring"},
        {R"(\bbundle id\b)", true, "application ID"},
        // The visible spelling; the backup folder keeps its stored name.
        {R"(CobaltWren(?!Backups))", false, "Cobaltwren"},
        // A platform status number in place of words.
        {R"((^|\s)-\d{3,}\b)", false, "words saying what went wrong"},
    };
    return table;
}

// The rows of the table that `text` matches, as "pattern (say instead)".
QStringList foreignWordsIn(const QString& text) {
    // Goes through the whole table rather than stopping at the first match: "Failed to save to
    // keychain: -25291" yields two entries, one for the word and one for the number.
    QStringList found;
    for (const ForeignWord& word : foreignWordTable()) {
        const QRegularExpression expression(QString::fromUtf8(word.pattern),
                                            word.ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                                            : QRegularExpression::NoPatternOption);
        if (expression.match(text).hasMatch())
            found
                << QStringLiteral("%1 (say: %2)").arg(QString::fromUtf8(word.pattern), QString::fromUtf8(word.instead));
    }
    return found;
}

// Every text a user can meet on the screens walked so far, each with where it was found.
class ShownTexts {
public:
    // Blank texts are dropped here, so the callers can pass whatever a property or an action
    // returns. Repeated texts are kept, each with its own place.
    void add(const QString& where, const QString& text) {
        if (!text.trimmed().isEmpty())
            m_texts.append({where, text});
    }

    // Everything the widget and its children show or say to assistive technology.
    void addTree(const QString& where, QWidget* root) {
        // A null root is recorded as a failure and ends this call only; the walk that called it
        // carries on with the next screen.
        ASSERT_NE(root, nullptr) << qPrintable(where);
        // findChildren() leaves out the root, so it is put in front. Hidden children are included,
        // which means that a text waiting on a page not yet shown is judged as well.
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            const QString at =
                where + QLatin1Char('/') + widget->metaObject()->className() + QLatin1Char('#') + widget->objectName();
            // The place is built from the class and object name, then the property. A nameless
            // label under "root" gives "root/QLabel#.text", and offending() turns that into
            // "root/QLabel#.text: Reveal in Finder [\bfinder\b (say: file manager)]".
            addProperties(at, widget);
            // Asked separately from the properties, because a widget's accessible interface can
            // work out a text that no property holds. The query may return null, and such a widget
            // is then judged by its other texts.
            if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget)) {
                for (QAccessible::Text kind :
                     {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
                    add(at + QStringLiteral(" (accessible)"), accessible->text(kind));
            }
            // Brings in the actions attached to a widget, and through addAction() their submenus,
            // without any menu having to be opened.
            for (QAction* action : widget->actions())
                addAction(at, action);
            if (auto* picker = qobject_cast<PopPicker*>(widget))
                for (const QString& option : picker->optionTexts())
                    add(at + QStringLiteral(" (option)"), option);
            // A combo box's properties give only its current text; the other entries have to be
            // read one by one.
            if (auto* combo = qobject_cast<QComboBox*>(widget))
                for (int i = 0; i < combo->count(); ++i)
                    add(at + QStringLiteral(" (item)"), combo->itemText(i));
        }
    }

    // Works in turn with addAction(): each action that has a submenu leads back here, so nested
    // menus are read to their full depth. The menu need not be open.
    void addMenu(const QString& where, QMenu* menu) {
        ASSERT_NE(menu, nullptr) << qPrintable(where);
        add(where, menu->title());
        for (QAction* action : menu->actions())
            addAction(where, action);
    }

    // "where: text [rows]" for each text that holds a foreign word.
    QStringList offending() const {
        // A text is listed once however many rows it matches, with those rows joined inside the
        // brackets. The tests rely on this layout when they search for ": " before a text and " ["
        // after it.
        QStringList found;
        for (const auto& [where, text] : m_texts) {
            const QStringList words = foreignWordsIn(text);
            if (!words.isEmpty())
                found << where + QStringLiteral(": ") + text + QStringLiteral(" [") + words.join(QStringLiteral("; ")) +
                             QLatin1Char(']');
        }
        return found;
    }

    // Looks for the fragment with its case in every collected text, whichever screen it came from.
    // It serves to prove that the walk reached something, where offending() proves that nothing
    // wrong was found.
    bool shows(const QString& fragment) const {
        for (const auto& entry : m_texts)
            if (entry.second.contains(fragment))
                return true;
        return false;
    }

private:
    void addProperties(const QString& where, const QObject* object) {
        // The count includes the properties inherited from base classes, so window titles, tool
        // tips and accessible names declared by QWidget are read for every widget class without
        // being named here.
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QByteArray name = property.name();
            // Names for code and looks, not words for the user.
            if (name == "objectName" || name == "styleSheet" || name == "windowFilePath")
                continue;
            const QVariant value = property.read(object);
            // Only strings and string lists are taken. A property of another type is passed over,
            // even if it could be converted to text.
            if (property.typeId() == QMetaType::QString)
                add(where + QLatin1Char('.') + QString::fromLatin1(name), value.toString());
            else if (property.typeId() == QMetaType::QStringList)
                for (const QString& text : value.toStringList())
                    add(where + QLatin1Char('.') + QString::fromLatin1(name), text);
        }
    }

    void addAction(const QString& where, QAction* action) {
        const QString at = where + QStringLiteral(" action");
        // Qt derives the icon text and the tool tip from the action's text when they are not set,
        // so one wrong label can be reported several times for the same action.
        for (const QString& text : {action->text(), action->toolTip(), action->statusTip(), action->iconText()})
            add(at, text);
        if (action->menu())
            addMenu(at, action->menu());
    }

    QList<std::pair<QString, QString>> m_texts;
};

// Returns all open sheets, so that a walk covers a sheet raised on top of another. One that is
// dismissed but not yet hidden is left out.
QList<SheetDialog*> openSheets() {
    QList<SheetDialog*> sheets;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* sheet = qobject_cast<SheetDialog*>(widget);
        if (sheet && sheet->isVisible() && !sheet->isDismissed())
            sheets << sheet;
    }
    return sheets;
}

void dismissSheets() {
    // The list is made once, before the first dismissal, so the loop does not depend on which
    // sheets remain visible meanwhile. The wait after it leaves the screen free for the next
    // sheet.
    for (SheetDialog* sheet : openSheets())
        sheet->dismiss();
    EXPECT_TRUE(eventually([] { return openSheets().isEmpty(); }));
}

// Runs `open`, waits for the sheet it raises, walks every sheet that is up, then closes them.
void walkSheet(ShownTexts& texts, const QString& where, const std::function<void()>& open) {
    // No sheet may be up when this runs: the wait would end at once on the old one, and its texts
    // would be collected under the wrong name. The dismissal at the end keeps that true for the
    // next call.
    open();
    ASSERT_TRUE(eventually([] { return !openSheets().isEmpty(); })) << "no sheet came up: " << qPrintable(where);
    // Runs pending events so that texts filled in just after the sheet appears are read too.
    QApplication::processEvents();
    for (SheetDialog* sheet : openSheets())
        texts.addTree(where, sheet);
    dismissSheets();
}

} // namespace

// The detector: each row of the table catches its word, and the texts that are this app's pass.
TEST(VisibleWords, TheTableCatchesEachWordAndLetsThisAppsWordsPass) {
    struct Case {
        const char* text;
        bool foreign;
    };
    // Several cases guard one row or one edge of it. "Could not save: -25300" has no other foreign
    // word, so only the number row can catch it; "Touch the fingerprint reader" must not be taken
    // for the row on "touch id", and "macro" and "Machines" not for the one on "mac".
    const QList<Case> cases = {
        {"Reveal in Finder", true},
        {"Unlock with Touch ID", true},
        {"Unlock with TouchID", true},
        {"Open System Preferences", true},
        {"Open System Settings", true},
        {"Lock when Mac sleeps", true},
        {"Requires macOS 13", true},
        {"Sign in to iCloud", true},
        {"This file is protected by Ostrevel. Use the app to unlock it.", true},
        {"Use the menu bar icon or dashboard to unlock your files", true},
        {"Hiding the menubar icon", true},
        {"Failed to save to keychain: -25291", true},
        {"Bundle ID: com.dorvanti.cobaltwren", true},
        {"CobaltWren Support Request", true},
        {"Could not save: -25300", true},
        {"This file is protected by Cobaltwren. Use the app to unlock it.", false},
        {"Use the Cobaltwren icon in the system tray or the dashboard to unlock your files", false},
        {"Could not save the secret in the keyring: the keyring is locked.", false},
        {"Application ID: com.dorvanti.cobaltwren", false},
        {"Cobaltwren writes its backups to Documents/CobaltWrenBackups inside it.", false},
        {"Touch the fingerprint reader. Machines, iCloudDriveFolder, macro, finders.", false},
        {"Released 2026-12-15, version 1.10.0; 12 items", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Compares "some row matched" with the expectation, so the same line catches a word missed
        // and a word wrongly accused. The message names the rows that matched.
        EXPECT_EQ(!foreignWordsIn(text).isEmpty(), c.foreign)
            << c.text << ": " << foreignWordsIn(text).join("; ").toStdString();
    }
}

// The walker itself: each place a text can hide is read.
TEST(VisibleWords, TheWalkFindsForeignWordsWhereverAWidgetKeepsThem) {
    // Never shown: the walk reads widgets whether or not they are on screen. The widgets added to
    // the column become children of this one and are deleted with it.
    QWidget root;
    root.setWindowTitle(QStringLiteral("Cobaltwren"));
    auto* column = new QVBoxLayout(&root);
    auto* label = new QLabel(QStringLiteral("Reveal in Finder"));
    column->addWidget(label);
    // The label's own text is harmless, so the foreign words can only be found through its tool
    // tip.
    auto* tip = new QLabel(QStringLiteral("Backup"));
    tip->setToolTip(QStringLiteral("Sign in to iCloud"));
    column->addWidget(tip);
    auto* named = new QWidget;
    named->setAccessibleDescription(QStringLiteral("Lock when Mac sleeps"));
    column->addWidget(named);
    auto* combo = new QComboBox;
    // "Password" comes first and is the current entry, which leaves "Touch ID" to be found only by
    // the loop over the entries.
    combo->addItems({QStringLiteral("Password"), QStringLiteral("Touch ID")});
    column->addWidget(combo);
    // With "All" selected, "macOS" is just an option on offer and has to come from the picker's
    // option list.
    QString selection = QStringLiteral("All");
    column->addWidget(
        PopPicker::create(Binding<QString>{[&] { return selection; }, [&](const QString& value) { selection = value; }},
                          QList<QString>{QStringLiteral("All"), QStringLiteral("macOS")}, 100));
    // The real placeholder text and the line after it are the counterexamples: both are collected,
    // and the loop at the end demands that neither is reported.
    column->addWidget(new QLabel(QString::fromUtf8(StorageLayout::placeholderText())));
    column->addWidget(new QLabel(QStringLiteral("Touch the fingerprint reader. Machines, iCloudDriveFolder.")));
    auto* button = new QPushButton(QStringLiteral("Report"));
    button->setAccessibleName(QStringLiteral("Failed to save to keychain: -25291"));
    column->addWidget(button);
    // Has no parent, so the walk from the root does not reach it and it is added on its own. The
    // foreign words sit in a submenu to prove that nested menus are followed.
    QMenu menu;
    menu.addAction(QStringLiteral("Copy Path"));
    menu.addMenu(QStringLiteral("More"))->addAction(QStringLiteral("Open System Preferences"));

    ShownTexts texts;
    texts.addTree(QStringLiteral("root"), &root);
    texts.addMenu(QStringLiteral("menu"), &menu);
    const QStringList found = texts.offending();
    const QStringList expected = {QStringLiteral("Reveal in Finder"),
                                  QStringLiteral("Sign in to iCloud"),
                                  QStringLiteral("Lock when Mac sleeps"),
                                  QStringLiteral("Touch ID"),
                                  QStringLiteral("macOS"),
                                  QStringLiteral("Failed to save to keychain: -25291"),
                                  QStringLiteral("Open System Preferences")};
    for (const QString& text : expected) {
        // The text is searched for together with its delimiters, so it must be the whole text
        // reported and not part of a longer one. More than one hit is fine, as a label's text can
        // be met both as a property and as its accessible name.
        EXPECT_TRUE(found.filter(QStringLiteral(": ") + text + QStringLiteral(" [")).size() >= 1) << qPrintable(text);
    }
    for (const QString& line : found) {
        EXPECT_FALSE(line.contains(QStringLiteral("protected by Cobaltwren"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("Machines"))) << qPrintable(line);
    }
    // A clean text must have been collected too; otherwise its absence from the report would prove
    // nothing.
    EXPECT_TRUE(texts.shows(QStringLiteral("Copy Path")));
}

// Every window, sheet, menu and settings tab of the running app, and the texts of every error it can report.
TEST(VisibleWords, NoScreenOfTheAppNamesTheOtherPlatformOrTheOldName) {
    // The clock and the fakes are declared ahead of the app, so they are in place when it launches
    // and are destroyed after it.
    FastClock clock;
    ScopedClock scoped(clock);
    auto fingerprint = FakeBiometricAuthenticator::install();
    auto desktop = FakeDesktopServices::install();
    const ProtectedItem report = SeededItems::make(QStringLiteral("Report.pdf"));
    const ProtectedItem photos = SeededItems::make(QStringLiteral("Photos"), false, true, true);
    const ProtectedItem notes = SeededItems::make(QStringLiteral("notes.txt"), true);
    const ProtectedItem diary = SeededItems::make(QStringLiteral("diary.md"), true, true);
    // Seeded before the app is created, so that the items are there when it loads its list.
    SeededItems::seed({report, photos, notes, diary});

    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    DashboardView* dashboard = app.dashboard();
    // Waits for the last item seeded, with a longer limit than the other waits. Once it has a row
    // the list has been filled, and the main window can be walked with its contents.
    ASSERT_TRUE(eventually([&] { return dashboard->rowFor(diary.id) != nullptr; }, 30000));
    QApplication::processEvents();

    ShownTexts texts;
    struct Seen {
        const char* screen;
        const char* text; // a text the walk must have met there, so that an empty walk cannot pass
    };
    // Filled along the way and checked once at the end, after every source of texts has been
    // walked. `screen` is used only in the failure message.
    QList<Seen> seen;

    // The list shows the rows in view only: a search for the item's name brings its row.
    const auto rowOf = [&](const ProtectedItem& item) {
        // The search stays set after the return, so each call replaces the one before. If no row
        // comes up the failure is recorded and null is returned, which the callers check.
        dashboard->setSearchText(item.originalName);
        EXPECT_TRUE(eventually([&] { return dashboard->rowFor(item.id) != nullptr; })) << qPrintable(item.originalName);
        return dashboard->rowFor(item.id);
    };

    // The main window with its items, and each row's menu.
    texts.addTree(QStringLiteral("main window"), app.mainWindow());
    seen << Seen{"main window", "Locked with Fingerprint"} << Seen{"main window", "Show in File Manager"};
    // One locked and one unlocked item, so that the row and its menu are read in both states.
    for (const ProtectedItem& item : {report, diary}) {
        FinderRowView* row = rowOf(item);
        ASSERT_NE(row, nullptr);
        texts.addTree(QStringLiteral("row of ") + item.originalName, row);
        // The menu is handed over to the caller, so it is held here and deleted at the end of each
        // pass.
        std::unique_ptr<QMenu> menu(row->buildContextMenu());
        texts.addMenu(QStringLiteral("row menu of ") + item.originalName, menu.get());
    }
    seen << Seen{"row menu", "Duplicate as Encrypted Copy"};

    // The tray popover.
    app.appDelegate().toggleMenu();
    ASSERT_TRUE(eventually([&] { return app.appDelegate().popover()->isShown(); }));
    texts.addTree(QStringLiteral("popover"), app.appDelegate().popover());
    // The same call that opened the popover closes it again, before the settings are opened.
    app.appDelegate().toggleMenu();
    seen << Seen{"popover", "diary.md"};

    // Each settings tab, without and then with a synced folder and Google Drive.
    for (const bool available : {false, true}) {
        // An empty path means that no synced folder is chosen. Folder and sign-in are set before
        // the settings window opens, so it comes up in the state under test.
        UbiquityContainer::setFolder(available ? TestEnvironment::scratch(QStringLiteral("synced")) : QString());
        GoogleDriveManager::shared().setAuthenticatedForTesting(available);
        dashboard->showPreferences();
        ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
        RefinedPreferencesModal* settings = app.settingsWindow();
        for (PreferencesSectionType section : PreferencesSection::allCases()) {
            const QString key = PreferencesSection::key(section);
            // A section without a visible tab cannot be reached by the user and is passed over.
            // The fragments expected from the settings make sure that the loop did not pass over
            // everything.
            auto* tab = settings->findChild<QAbstractButton*>(QStringLiteral("tab_") + key);
            if (!tab || !tab->isVisible())
                continue;
            tab->click();
            QApplication::processEvents();
            texts.addTree(QStringLiteral("settings ") + key + (available ? " (synced folder)" : " (none)"), settings);
        }
        dashboard->setShowingSettings(false);
        // The second pass needs a window opened in the new state, so the first one has to be gone
        // before it starts.
        ASSERT_TRUE(eventually([&] { return app.settingsWindow() == nullptr; }));
    }
    seen << Seen{"settings", "Lock when the computer sleeps"} << Seen{"settings", "Choose Synced Folder..."}
         << Seen{"settings", "Synced Folder Status"} << Seen{"settings", "Fingerprint for unlocking"};

    // Each sheet, raised through its presenter or by the app's own callers.
    walkSheet(texts, QStringLiteral("protection method"),
              [] { ProtectionMethodDialogManager::shared().show(QStringLiteral("Protect Report.pdf"), {}, {}, {}); });
    walkSheet(texts, QStringLiteral("password"), [] {
        PasswordInputDialogManager::shared().show(QStringLiteral("Set Protection"),
                                                  QStringLiteral("Enter a password to protect this item:"), true,
                                                  [](const QString&) {}, {});
    });
    walkSheet(texts, QStringLiteral("master password"), [] {
        MasterPasswordDialogManager::shared().show(QStringLiteral("Authentication Required"),
                                                   QStringLiteral("Enter your master password to continue:"),
                                                   [](const QString&) {}, {});
    });
    walkSheet(texts, QStringLiteral("master password setting"), [] {
        MasterPasswordDialogManager::shared().showForPasswordSetting(QStringLiteral("Set Master Password"),
                                                                     QStringLiteral("Enter a strong password:"),
                                                                     [](const QString&) {}, {});
    });
    walkSheet(texts, QStringLiteral("recovery"),
              [] { RecoveryDialogManager::shared().show([](const QString&) {}, {}); });
    walkSheet(texts, QStringLiteral("remove protection"),
              [] { RemoveProtectionDialogManager::shared().show(QStringLiteral("Report.pdf"), {}, {}); });
    walkSheet(texts, QStringLiteral("item details"), [&] { dashboard->showItemDetails(photos.id); });
    // Only raises the confirmation. walkSheet() dismisses it without pressing its button, so the
    // item is still there for the sheets that follow.
    walkSheet(texts, QStringLiteral("shred confirmation"), [&] { dashboard->stageShred(report.id); });
    for (const char* button : {"removeButton", "shredButton"}) {
        walkSheet(texts, QStringLiteral("row sheet of ") + QLatin1String(button), [&] {
            // The ASSERTs in here leave only this lambda. walkSheet() then finds no sheet and adds
            // a failure of its own that names the button.
            FinderRowView* row = rowOf(report);
            ASSERT_NE(row, nullptr);
            auto* control = row->findChild<QAbstractButton*>(QLatin1String(button));
            ASSERT_NE(control, nullptr) << button;
            control->click();
        });
    }
    walkSheet(texts, QStringLiteral("bulk picker"), [&] { dashboard->showBulkFilePicker(); });
    walkSheet(texts, QStringLiteral("bulk fingerprint confirmation"), [&] {
        dashboard->showBulkPasswordDialog({report.originalPath, notes.originalPath}, true);
    });
    walkSheet(texts, QStringLiteral("file-manager fingerprint confirmation"),
              [&] { app.showPasswordDialog(report.originalPath, true); });
    walkSheet(texts, QStringLiteral("feedback"), [] { FeedbackDialog::present(FeedbackManager::shared()); });
    // With a tray and without one (the words say where Cobaltwren is found).
    for (const bool tray : {true, false}) {
        // Forces the answer to whether there is a tray, so both wordings are read wherever the
        // test runs. The std::nullopt after the loop takes the forced answer away again, so that
        // later tests do not inherit it.
        StatusItem::setHostAvailableForTesting(tray);
        walkSheet(texts, QStringLiteral("onboarding"), [] { OnboardingView::present(OnboardingManager::shared()); });
    }
    StatusItem::setHostAvailableForTesting(std::nullopt);
    EnhancedLaunchAtLoginErrorHandler handler;
    // The handler is given an error before its recovery actions are run, as it would be in the
    // app.
    handler.handleError(LaunchAtLoginError::permissionDenied());
    using Action = EnhancedLaunchAtLoginErrorHandler::RecoveryAction;
    for (const auto kind : {Action::Kind::showPermissionDialog, Action::Kind::showSystemRequirementsDialog,
                            Action::Kind::logAndShowGenericError, Action::Kind::restartApp}) {
        walkSheet(texts, QStringLiteral("launch at login %1").arg(int(kind)),
                  [&] { handler.executeRecoveryAction(Action::of(kind)); });
    }
    // The errors the engine really reports without a reader and without a synced folder, as the dashboard shows them.
    fingerprint->available = false;
    const QString unprotected = TestEnvironment::scratch(QStringLiteral("new")) + QStringLiteral("/plan.txt");
    TestEnvironment::writeFile(unprotected, "plan");
    // The empty password and the true ask for fingerprint protection. The text comes from the
    // engine itself and is checked against the known error, so the sheet below shows what a user
    // would really get.
    const QString noReader = EngineFixture::run(OstrevelManager::shared().protectItem(unprotected, QString(), true));
    EXPECT_EQ(noReader, OstrevelError::touchIDNotAvailable().message());
    walkSheet(texts, QStringLiteral("fingerprint error"),
              [&] { dashboard->showError(noReader, ErrorKind::fingerprint); });
    UbiquityContainer::setFolder(QString());
    // Wraps the call in a task without a result, whose failure text run() then returns. No item
    // has the id "x"; the missing folder is what must be reported.
    const auto recover = []() -> QCoro::Task<> { co_await OstrevelManager::shared().recoverFromiCloud("x"); };
    const QString noFolder = EngineFixture::run(recover());
    EXPECT_EQ(noFolder, OstrevelError::iCloudNotAvailable().message());
    walkSheet(texts, QStringLiteral("synced folder error"), [&] { dashboard->showError(noFolder); });
    seen << Seen{"protection method", "Fingerprint Protection"} << Seen{"item details", "Fingerprint"}
         << Seen{"confirmation", "protected with your fingerprint"} << Seen{"recovery", "synced folder backup"}
         << Seen{"launch at login", "Open Autostart Folder"} << Seen{"onboarding", "fingerprint protection"}
         << Seen{"fingerprint error", "Make sure a fingerprint reader is connected"}
         << Seen{"synced folder error", "No synced folder is chosen."};

    // The text of every error each part of the app can report, and the advice shown with it.
    QList<AppError> errors;
    // The errors of all parts are gathered as AppError, which offers what the loop further down
    // needs: the message and the kind.
    for (const OstrevelError& error :
         {OstrevelError::encryptionFailed(QStringLiteral("x")), OstrevelError::accessDenied(QStringLiteral("x")),
          OstrevelError::bulkOperationFailed(QStringLiteral("x")), OstrevelError::operationTimeout(QStringLiteral("x")),
          OstrevelError::itemNotFound(), OstrevelError::authenticationFailed(), OstrevelError::touchIDNotAvailable(),
          OstrevelError::weakPassword(), OstrevelError::authenticationCancelled(), OstrevelError::iCloudNotAvailable()})
        errors << error;
    // Six named statuses and the bare -1, each put through saving, retrieving and deleting: 7
    // times 3 gives 21 errors. A status printed as a bare number would be caught by the table's
    // last row.
    for (const qint32 status :
         {KeychainError::itemNotFound, KeychainError::duplicateItem, KeychainError::userCanceled,
          KeychainError::authFailed, KeychainError::notAvailable, KeychainError::badParameter, qint32(-1)})
        errors << KeychainError::saveFailed(status) << KeychainError::retrieveFailed(status)
               << KeychainError::deleteFailed(status);
    errors << KeychainError::invalidData();
    for (const MasterPasswordError& error :
         {MasterPasswordError::emptyPassword(), MasterPasswordError::weakPassword(),
          MasterPasswordError::noMasterPassword(), MasterPasswordError::authenticationCancelled()})
        errors << error;
    for (const GoogleDriveError& error :
         {GoogleDriveError::notAuthenticated(), GoogleDriveError::authenticationFailed(),
          GoogleDriveError::tokenExchangeFailed(), GoogleDriveError::uploadFailed(), GoogleDriveError::downloadFailed(),
          GoogleDriveError::listFailed()})
        errors << error;
    for (const UpdateError& error : {UpdateError::invalidURL(), UpdateError::networkError(), UpdateError::parseError(),
                                     UpdateError::gistNotFound()})
        errors << error;
    errors << FeedbackError::invalidURL() << FeedbackError::submissionFailed();
    errors << ShredError::accessDenied(QStringLiteral("x")) << ShredError::bulkOperationFailed(QStringLiteral("x"))
           << ShredError::itemNotFound();
    errors << CryptoError::incorrectParameterSize() << CryptoError::authenticationFailure();
    // Kept in their own type as well, since the suggestion and the recovery actions are asked of a
    // LaunchAtLoginError and not of the general error.
    const QList<LaunchAtLoginError> launchErrors = {LaunchAtLoginError::registrationFailed(QStringLiteral("x")),
                                                    LaunchAtLoginError::unregistrationFailed(QStringLiteral("x")),
                                                    LaunchAtLoginError::unknownError(QStringLiteral("x")),
                                                    LaunchAtLoginError::permissionDenied(),
                                                    LaunchAtLoginError::systemUnavailable()};
    for (const LaunchAtLoginError& error : launchErrors) {
        errors << error;
        texts.add(QStringLiteral("launch at login suggestion"), error.recoverySuggestion());
        for (const Action& action : EnhancedLaunchAtLoginErrorHandler::recoveryActionsFor(error))
            texts.add(QStringLiteral("launch at login action"), action.description());
    }
    for (const AppError& error : errors) {
        texts.add(QStringLiteral("error"), error.message());
        // A new manager for each error, so that advice left over from the one before cannot be
        // read as this one's.
        ErrorDialogManager advice;
        advice.showErrorWithAutoTroubleshooting(error.message(), QStringLiteral("Error"), error.errorKind());
        texts.add(QStringLiteral("advice for ") + error.message(), advice.troubleshootingMessage());
    }
    texts.add(QStringLiteral("row advice"), FinderRowView::troubleshootingAdvice());
    // Each bit of `flags` is one yes-or-no argument, so 0 to 7 covers every combination, and with
    // and without a folder that makes 16 texts. For example 5, binary 101, passes true for the
    // first, false for the second and true for the last.
    for (const bool syncedFolder : {true, false})
        for (int flags = 0; flags < 8; ++flags)
            texts.add(QStringLiteral("backup status"),
                      BackupSection::statusText(syncedFolder, flags & 1, flags & 2, 3, flags & 4));
    // A manager made here with an address, since the shared one has none in this build. The link
    // is decoded before it is judged: in "Bundle%20ID" the pattern "bundle id" would find no space
    // to match.
    const SupportManager support(QStringLiteral("help@example.com"), QString());
    texts.add(QStringLiteral("support e-mail"), QUrl::fromPercentEncoding(support.mailtoLink(true).toUtf8()));
    texts.add(QStringLiteral("backup now"), BackupSection::nothingToBackUpText());
    // The synced-folder chooser's texts.
    auto chooser = FakeFileDialogs::install();
    BackupSection::chooseSyncedFolder(nullptr, {});
    // Stops the test if no request was recorded, as the lines below read the first one.
    ASSERT_EQ(chooser->requests.size(), 1);
    for (const QString& text : {chooser->requests[0].title, chooser->requests[0].message, chooser->requests[0].prompt})
        texts.add(QStringLiteral("folder chooser"), text);
    // Ends the pending request before the shared file dialogs are reset.
    chooser->cancel();
    FileDialogs::setShared(nullptr);
    seen << Seen{"errors", "no finger is enrolled"} << Seen{"support e-mail", "Computer Model: "}
         << Seen{"support e-mail", "Application ID: "} << Seen{"support e-mail", "Cobaltwren Support Request"}
         << Seen{"backup status", "Synced Folder Available: "} << Seen{"errors", "install gnome-keyring or KWallet"}
         << Seen{"advice", "Unlock your keyring"} << Seen{"onboarding", "icon in the system tray"}
         << Seen{"onboarding", "again from the applications menu"}
         << Seen{"folder chooser", "Documents/CobaltWrenBackups"} << Seen{"settings", "Update checks are not set up."}
         << Seen{"settings", "No support address is set up in this build."}
         << Seen{"backup now", "in Settings > Security"};

    for (const Seen& s : seen)
        EXPECT_TRUE(texts.shows(QString::fromUtf8(s.text))) << "the walk missed " << s.screen << ": " << s.text;
    // Every offending text is listed on a line of its own, so one run shows all that has to be
    // reworded.
    const QStringList found = texts.offending();
    EXPECT_TRUE(found.isEmpty()) << qPrintable(found.join(QLatin1Char('\n')));
}

// The same things in the same words wherever they are met: the popover says what the window says of items and paths,
// the button that opens the settings says the window's name, a shred's sheet says what an unlocked item's shred does,
// and the backup tab has no line that separates nothing.
TEST(VisibleWords, ThePopoverTheSheetsAndTheSettingsSayWhatTheWindowSays) {
    FastClock clock;
    ScopedClock scoped(clock);
    auto desktop = FakeDesktopServices::install();
    const ProtectedItem report = SeededItems::make(QStringLiteral("Report.pdf"));
    // The true makes this item an unlocked one, while the report stays locked. The counts, the
    // badges and the two shred texts below rest on that difference.
    const ProtectedItem notes = SeededItems::make(QStringLiteral("notes.txt"), true);
    SeededItems::seed({report, notes});
    OstrevelApp app;
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }));
    DashboardView* dashboard = app.dashboard();
    // Both rows must exist, because the popover's rows are compared with them through rowFor()
    // without a further check.
    ASSERT_TRUE(eventually([&] { return dashboard->rowFor(report.id) && dashboard->rowFor(notes.id); }, 30000));

    // The popover: Unlocked and Locked, and each path as the window's row shows it.
    app.appDelegate().toggleMenu();
    Popover* popover = app.appDelegate().popover();
    ASSERT_TRUE(eventually([&] { return popover->isShown(); }));
    // A missing label gives an empty string, so the comparison that uses it fails with a readable
    // message and no null pointer is followed.
    const auto label = [](QWidget* root, const char* name) {
        auto* found = root->findChild<QLabel*>(QString::fromLatin1(name));
        return found ? found->text() : QString();
    };
    EXPECT_EQ(label(popover, "activeCountLabel"), "1 Unlocked");
    EXPECT_EQ(label(popover, "securedCountLabel"), "1 Locked");
    for (MenuBarItemRow* row : popover->findChildren<MenuBarItemRow*>()) {
        // The item behind the popover's row gives the id by which its counterpart in the window is
        // found, so the order of the two lists does not matter.
        const ProtectedItem& item = row->item();
        SCOPED_TRACE(item.originalName.toStdString());
        auto* windowBadge = dashboard->rowFor(item.id)->findChild<StatusBadge*>(QStringLiteral("statusBadge"));
        ASSERT_NE(windowBadge, nullptr);
        EXPECT_EQ(label(row, "stateBadge"), windowBadge->text());
        // Both paths are read from the accessible name, and the two must agree to the letter. The
        // check for "~/" also rules out that both show the full path of the home folder.
        const QString path = row->findChild<QWidget*>(QStringLiteral("itemPath"))->accessibleName();
        EXPECT_TRUE(path.startsWith("~/")) << path.toStdString();
        EXPECT_EQ(path, dashboard->rowFor(item.id)->findChild<QWidget*>(QStringLiteral("pathLabel"))->accessibleName());
    }
    // The button that opens the settings is named as the window it opens, in the popover and in the window.
    auto* popoverSettings = popover->findChild<QAbstractButton*>(QStringLiteral("preferencesButton"));
    // Both buttons are looked up while the popover is open and read after it has been toggled
    // shut, so the test relies on closing it not destroying its contents.
    auto* toolbarSettings = app.mainWindow()->findChild<QAbstractButton*>(QStringLiteral("preferencesButton"));
    ASSERT_NE(popoverSettings, nullptr);
    ASSERT_NE(toolbarSettings, nullptr);
    app.appDelegate().toggleMenu();
    dashboard->showPreferences();
    ASSERT_TRUE(eventually([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    RefinedPreferencesModal* settings = app.settingsWindow();
    // The expected text is built from the window's real title, so renaming the window alone makes
    // this fail. A window titled "Settings" needs buttons that say "Settings...".
    EXPECT_EQ(toolbarSettings->text(), settings->windowTitle() + "...");
    EXPECT_EQ(popoverSettings->accessibleName(), settings->windowTitle() + "...");

    // The backup tab: a line only between rows, never two together, never at an end.
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available ? "with a synced folder and Google Drive" : "with neither");
        // The settings window stays open through both passes. The section is looked up again each
        // time, so no pointer from the first pass is used in the second.
        UbiquityContainer::setFolder(available ? TestEnvironment::scratch(QStringLiteral("synced")) : QString());
        GoogleDriveManager::shared().setAuthenticatedForTesting(available);
        settings->findChild<QAbstractButton*>(QStringLiteral("tab_backup"))->click();
        QApplication::processEvents();
        auto* section = settings->findChild<BackupSection*>();
        ASSERT_NE(section, nullptr);
        QStringList shown;
        // Lists the visible parts in layout order, which is the order the rules about lines are
        // about. Entries without a widget, such as spacers, are left out, and so are hidden rows:
        // two lines around a hidden row count as neighbours.
        for (int i = 0; i < section->layout()->count(); ++i) {
            QWidget* part = section->layout()->itemAt(i)->widget();
            if (part && part->isVisibleTo(section))
                shown << part->objectName();
        }
        // Guards first() and last(), which must not be called on an empty list.
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_NE(shown.first(), "rowSeparator");
        EXPECT_NE(shown.last(), "rowSeparator");
        // Starts at 1 because each part is compared with the one before it. Row, line, line, row
        // would fail at index 2.
        for (int i = 1; i < shown.size(); ++i)
            EXPECT_FALSE(shown[i] == "rowSeparator" && shown[i - 1] == "rowSeparator") << qPrintable(shown.join(", "));
        // A section without lines would pass every rule above. Two lines that are neither at an
        // end nor side by side need at least three other parts, so the section has real content.
        EXPECT_GE(shown.count("rowSeparator"), 2);
    }
    dashboard->setShowingSettings(false);
    ASSERT_TRUE(eventually([&] { return app.settingsWindow() == nullptr; }));

    // The row's "Secure Shred" opens a sheet under that name; for the unlocked item it says the plain file goes too.
    struct Case {
        // A reference, so the item must outlive the table; both items are locals of the test
        // declared before it.
        const ProtectedItem& item;
        const char* says;
    };
    const Case cases[] = {
        {report, "This will permanently erase the encrypted file."},
        {notes, "This will permanently erase the encrypted file and the unlocked file in its place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.originalName.toStdString());
        // The list holds rows only for what is in view, so the item is searched for by name before
        // its row is used.
        dashboard->setSearchText(c.item.originalName);
        ASSERT_TRUE(eventually([&] { return dashboard->rowFor(c.item.id) != nullptr; }));
        auto* shred = dashboard->rowFor(c.item.id)->findChild<QAbstractButton*>(QStringLiteral("shredButton"));
        ASSERT_NE(shred, nullptr);
        shred->click();
        ASSERT_TRUE(eventually([] { return !openSheets().isEmpty(); }));
        // Taking the first is enough only because a single sheet is up: each pass ends with
        // dismissSheets(), which waits until none is left.
        SheetDialog* sheet = openSheets().first();
        EXPECT_EQ(sheet->objectName(), "deleteConfirmationSheet");
        // The button's name is read through the accessible interface, the name a screen reader
        // would announce, and must equal the title of the sheet it opened.
        EXPECT_EQ(sheet->windowTitle(), QAccessible::queryAccessibleInterface(shred)->text(QAccessible::Name));
        EXPECT_EQ(label(sheet, "messageLabel"), c.says);
        dismissSheets();
    }
}
