// Keyboard use of the sheets and how they hold their shape while feedback comes and goes.
#include "support/SheetTestSupport.h"

#include "platform/store/SettingsStore.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "presenters/WaitingRequests.h"
#include "services/OnboardingManager.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/TestEnvironment.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/OnboardingView.h"
#include "ui/dialogs/ShredConfirmationDialog.h"

#include <QPushButton>
#include <QScopeGuard>

#include <functional>

namespace {

PasswordInputDialogManager& input() {
    return PasswordInputDialogManager::shared();
}

// An 80-character file name without a space, the worst case for wrapping.
const QString kLongName =
    QStringLiteral("Quarterly_revenue_reconciliation_Northwind_account_final_v3_signed_copy_2024.pdf");

bool nearlyWhite(const QColor& color) {
    return color.red() > 230 && color.green() > 230 && color.blue() > 230;
}

// The open sheet, made the active window so that it takes the keyboard.
QWidget* activate(QWidget* sheet) {
    if (sheet) {
        QApplication::setActiveWindow(sheet);
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
    }
    return sheet;
}

} // namespace

TEST_F(SheetTest, PasswordSheetKeepsItsWidthAndButtonsWhileFeedbackShows) {
    // Each attempt adds feedback under the fields; the last shows both the mismatch and the rules.
    struct Attempt {
        const char* password;
        const char* confirmation;
        bool mismatch;
        bool rules;
    };
    const std::vector<Attempt> attempts = {
        {"weakpass", "weakpass", false, true},
        {nullptr, "other", true, true},
    };
    input().show(
        "Set Protection", "Enter a password to protect this item:", true, [](const QString&) {}, [] {});
    QWidget* sheet = openSheet("passwordInputDialog");
    ASSERT_NE(sheet, nullptr);
    auto* confirm = part<QPushButton>(sheet, "confirmButton");
    auto* cancel = part<QPushButton>(sheet, "cancelButton");
    const QSize size = sheet->size();
    const QRect confirmGeometry = confirm->geometry();
    const QRect cancelGeometry = cancel->geometry();
    EXPECT_FALSE(shown(sheet, "requirementsBlock"));

    for (const Attempt& attempt : attempts) {
        if (attempt.password)
            type(sheet, "passwordField", attempt.password);
        part<QLineEdit>(sheet, "confirmPasswordField")->clear();
        type(sheet, "confirmPasswordField", attempt.confirmation);
        QTest::mouseClick(confirm, Qt::LeftButton);
        ASSERT_EQ(shown(sheet, "mismatchLabel"), attempt.mismatch);
        ASSERT_EQ(shown(sheet, "requirementsBlock"), attempt.rules);
        EXPECT_EQ(sheet->size(), size);
        EXPECT_EQ(confirm->geometry(), confirmGeometry);
        EXPECT_EQ(cancel->geometry(), cancelGeometry);
        // The rules wrap within the sheet, whole.
        auto* rules = part<QLabel>(sheet, "requirementsLabel");
        EXPECT_LE(rules->mapTo(sheet, QPoint(rules->width(), 0)).x(), sheet->width() - 32);
        EXPECT_GE(rules->height(), rules->heightForWidth(rules->width()));
    }
    click(sheet, "cancelButton");
}

// Tab goes from a password field to the next field, so a confirmation typed after one Tab lands in its field; the eye
// toggles come after the fields, then the buttons. The same on Set Protection and on Set Master Password.
TEST_F(SheetTest, TabGoesFromFieldToFieldThenToTheEyeTogglesAndTheButtons) {
    struct Case {
        const char* sheet;
        std::function<void()> show;
        QString objectName;
        QString mainButton;
        QStringList order;
    };
    const std::vector<Case> cases = {
        {"Set Protection",
         [] {
             PasswordInputDialogManager::shared().show(
                 "Set Protection", "Enter a password:", true, [](const QString&) {}, [] {});
         },
         "passwordInputDialog",
         "confirmButton",
         {"passwordField", "confirmPasswordField", "passwordEyeButton", "confirmPasswordEyeButton", "cancelButton",
          "confirmButton"}},
        {"Set Master Password",
         [] {
             MasterPasswordDialogManager::shared().showForPasswordSetting(
                 "Set Master Password", "Enter a strong password:", [](const QString&) {}, [] {});
         },
         "masterPasswordDialog",
         "authenticateButton",
         {"passwordField", "confirmPasswordField", "passwordEyeButton", "confirmPasswordEyeButton", "cancelButton",
          "authenticateButton"}},
        {"unlock",
         [] {
             PasswordInputDialogManager::shared().show(
                 "Password Required", "Enter the password:", false, [](const QString&) {}, [] {});
         },
         "passwordInputDialog",
         "confirmButton",
         {"passwordField", "passwordEyeButton", "cancelButton", "confirmButton"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        c.show();
        QWidget* sheet = activate(openSheet(c.objectName));
        ASSERT_NE(sheet, nullptr);
        const bool confirms = c.order.contains("confirmPasswordField");
        // Typed as a user types: the password, Tab, the confirmation. The typed text brings the eyes up.
        auto* field = part<QLineEdit>(sheet, "passwordField");
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(QApplication::focusWidget(), "Secret12");
        if (confirms) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClicks(QApplication::focusWidget(), "Secret12");
            EXPECT_EQ(part<QLineEdit>(sheet, "confirmPasswordField")->text(), "Secret12");
            EXPECT_TRUE(part<QPushButton>(sheet, c.mainButton)->isEnabled());
        }
        ASSERT_TRUE(shown(sheet, "passwordEyeButton"));

        field->setFocus(Qt::MouseFocusReason);
        QStringList forward{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        EXPECT_EQ(forward, c.order);
        QStringList backward{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward.prepend(QApplication::focusWidget()->objectName());
        }
        EXPECT_EQ(backward, c.order);

        // Space on the focused eye shows the typed text, and again hides it.
        auto* eye = part<QAbstractButton>(sheet, "passwordEyeButton");
        eye->setFocus(Qt::TabFocusReason);
        QTest::keyClick(eye, Qt::Key_Space);
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
        QTest::keyClick(eye, Qt::Key_Space);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        click(sheet, "cancelButton");
    }
}

TEST_F(SheetTest, SpaceOnAFocusedChoicePicksThatChoice) {
    const auto reader = FakeBiometricAuthenticator::install(); // the fingerprint row is offered
    struct Case {
        int tabs;
        QString row;
        QString picked;
    };
    // The sheet opens with the keyboard on the first choice.
    const std::vector<Case> cases = {
        {0, "passwordProtectionButton", "password"},
        {1, "touchIDProtectionButton", "touchID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        QStringList events;
        ProtectionMethodDialogManager::shared().show(
            "Protect 3 Items", [&] { events << "password"; }, [&] { events << "touchID"; },
            [&] { events << "cancel"; });
        QWidget* sheet = activate(openSheet("protectionMethodDialog"));
        ASSERT_NE(sheet, nullptr);
        auto* row = part<ChoiceRow>(sheet, c.row);
        for (int i = 0; i < c.tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), row);
        // The focused row, and only it, carries the ring.
        for (auto* choice : sheet->findChildren<ChoiceRow*>()) {
            const QImage image = choice->grab().toImage();
            EXPECT_EQ(nearlyWhite(image.pixelColor(1, image.height() / 2)), choice == row)
                << qPrintable(choice->objectName());
        }
        QTest::keyClick(row, Qt::Key_Space);
        EXPECT_EQ(events, QStringList{c.picked});
        EXPECT_TRUE(openSheets().isEmpty());
    }
}

TEST_F(SheetTest, PasswordBoxShowsTheRingWhileItsFieldHasTheFocus) {
    input().show(
        "Password Required", "Enter the password:", false, [](const QString&) {}, [] {});
    QWidget* sheet = activate(openSheet("passwordInputDialog"));
    ASSERT_NE(sheet, nullptr);
    auto* box = part<QWidget>(sheet, "passwordBox");
    part<QPushButton>(sheet, "cancelButton")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(nearlyWhite(box->grab().toImage().pixelColor(1, box->height() / 2)));
    const QImage cancelFocused = part<QPushButton>(sheet, "cancelButton")->grab().toImage();
    EXPECT_TRUE(nearlyWhite(cancelFocused.pixelColor(1, cancelFocused.height() / 2)));

    part<QLineEdit>(sheet, "passwordField")->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(nearlyWhite(box->grab().toImage().pixelColor(1, box->height() / 2)));
    click(sheet, "cancelButton");
}

TEST_F(SheetTest, ALongItemNameWrapsWithinTheSheetAndIsNeverCut) {
    struct Case {
        QString sheetName;
        QString labelName;
        std::function<void()> show;
    };
    const std::vector<Case> cases = {
        {"protectionMethodDialog", "titleLabel",
         [] {
             ProtectionMethodDialogManager::shared().show(
                 "Protect " + kLongName, [] {}, [] {}, [] {});
         }},
        {"removeProtectionDialog", "messageLabel",
         [] {
             RemoveProtectionDialogManager::shared().show(
                 kLongName, [] {}, [] {});
         }},
        {"passwordInputDialog", "messageLabel",
         [] {
             input().show("Password Required", "Enter the password for '" + kLongName + "':", false, nullptr, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheetName.toStdString());
        c.show();
        QWidget* sheet = openSheet(c.sheetName);
        ASSERT_NE(sheet, nullptr);
        auto* label = part<QLabel>(sheet, c.labelName);
        ASSERT_TRUE(label->text().contains(kLongName));
        EXPECT_LE(sheet->width(), 500);
        // The label fits the sheet and is given the height of all its lines.
        EXPECT_LE(label->minimumSizeHint().width(), label->width());
        EXPECT_LE(label->mapTo(sheet, QPoint(label->width(), 0)).x(), sheet->width() - 32);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_GE(label->heightForWidth(label->width()), 2 * label->fontMetrics().height());
        click(sheet, "cancelButton");
    }
}

// Return presses the sheet's main button, from a field or from nowhere in particular, and only while that button
// responds; Esc is the sheet's cancel. A button that has the keyboard takes Return itself.
TEST_F(SheetTest, ReturnPressesTheMainButtonAndEscCancels) {
    struct Case {
        const char* sheetName;
        // Opens the sheet; each answer is recorded in `events`.
        std::function<void(QStringList&)> open;
        // Typed before Return, into the fields named (none: Return goes to the sheet itself).
        std::vector<std::pair<const char*, const char*>> typed;
        QStringList afterReturn;
        bool staysUp;
        QStringList afterEsc; // when still up after Return
    };
    auto& confirmation = ConfirmationDialogManager::shared();
    auto& password = PasswordInputDialogManager::shared();
    const auto passwordSheet = [&](const char* title, const char* message, bool isNew) {
        return [&password, title, message, isNew](QStringList& events) {
            password.show(
                title, message, isNew, [&](const QString& p) { events << "confirm " + p; },
                [&] { events << "cancel"; });
        };
    };
    auto& master = MasterPasswordDialogManager::shared();
    auto onboardingStore = std::make_shared<SettingsStore>(TestEnvironment::home() + "/keyboard-onboarding.conf");
    auto onboarding = std::make_shared<OnboardingManager>(*onboardingStore);
    const std::vector<Case> cases = {
        {"confirmationDialog",
         [&](QStringList& events) {
             // Not destructive: a destructive sheet opens on Cancel, which then takes Return.
             confirmation.show(
                 "Reset", "Sure?", "Reset", "Cancel", false, true, [&] { events << "confirm"; },
                 [&] { events << "cancel"; });
         },
         {},
         {"confirm"},
         false},
        {"passwordInputDialog",
         passwordSheet("Set Protection", "Enter a password to protect this item:", true),
         {{"passwordField", "weakpass"}, {"confirmPasswordField", "weakpass"}},
         {},
         true,
         {"cancel"}},
        {"passwordInputDialog",
         passwordSheet("Set Protection", "Enter a password to protect this item:", true),
         {{"passwordField", "Strong-pass-1"}, {"confirmPasswordField", "Strong-pass-1"}},
         {"confirm Strong-pass-1"},
         false},
        {"passwordInputDialog",
         passwordSheet("Password Required", "Enter the password for 'a.txt':", false),
         {},
         {},
         true,
         {"cancel"}},
        {"masterPasswordDialog",
         [&](QStringList& events) {
             master.show(
                 "Authentication Required", "m", [&](const QString& p) { events << "authenticate " + p; },
                 [&] { events << "cancel"; });
         },
         {{"passwordField", "guess"}},
         {"authenticate guess"},
         true,
         {"cancel"}},
        {"errorDialog",
         [&](QStringList& events) { ErrorDialog::present("Disk full", [&] { events << "ok"; }); },
         {},
         {"ok"},
         false},
        {"shredConfirmationDialog",
         [&](QStringList& events) {
             ShredConfirmationDialog::present(
                 {"a.txt"}, [&] { events << "shred"; }, [&] { events << "cancel"; });
         },
         {{"phraseField", "shred permanently"}},
         {},
         true,
         {"cancel"}},
        {"onboardingView",
         [&](QStringList& events) {
             OnboardingManager* manager = onboarding.get();
             QObject::connect(manager, &OnboardingManager::shouldShowOnboardingChanged, manager, [&events, manager] {
                 if (!manager->shouldShowOnboarding())
                     events << "get started";
             });
             OnboardingView::bindToManager(*onboarding);
         },
         {},
         {"get started"},
         false},
    };
    QStringList events;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheetName);
        events.clear();
        c.open(events);
        QWidget* sheet = activate(openSheet(c.sheetName));
        ASSERT_NE(sheet, nullptr);
        QWidget* target = sheet;
        for (const auto& [field, text] : c.typed) {
            auto* edit = part<QLineEdit>(sheet, field);
            ASSERT_NE(edit, nullptr);
            edit->setEnabled(true); // the phrase without the tick: the shred button does not respond yet
            QTest::keyClicks(edit, text);
            target = edit;
        }
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(events, c.afterReturn);
        EXPECT_EQ(openSheet(c.sheetName) != nullptr, c.staysUp);
        if (!c.staysUp)
            continue;
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_EQ(events, c.afterReturn + c.afterEsc);
        EXPECT_EQ(openSheet(c.sheetName), nullptr);
    }
}

// Qt's dialog rule: Return presses the button that has the focus (as Space does); from a field or a tick box it is
// the main button's. A sheet opens on its main button; a destructive one opens on Cancel, so that Return there does
// not destroy. In a sheet of equal choices, Return takes the focused choice.
TEST_F(SheetTest, ReturnPressesTheFocusedButtonAndADestructiveSheetOpensOnCancel) {
    struct Case {
        const char* name;
        const char* sheetName;
        std::function<void(QStringList&)> open;
        const char* mainButton;
        const char* startsOn;
        QStringList fromTheStart; // Return as the sheet opens
    };
    auto& confirmation = ConfirmationDialogManager::shared();
    const auto confirmationSheet = [&confirmation](const char* title, bool destructive) {
        return [&confirmation, title, destructive](QStringList& events) {
            confirmation.show(
                title, "Sure?", "Reset", "Cancel", destructive, true, [&] { events << "confirm"; },
                [&] { events << "cancel"; });
        };
    };
    const std::vector<Case> cases = {
        {"a plain question",
         "confirmationDialog",
         confirmationSheet("Protect", false),
         "confirmButton",
         "confirmButton",
         {"confirm"}},
        {"Reset Master Password",
         "confirmationDialog",
         confirmationSheet("Reset Master Password", true),
         "confirmButton",
         "cancelButton",
         {"cancel"}},
        {"Remove Protection",
         "removeProtectionDialog",
         [](QStringList& events) {
             RemoveProtectionDialogManager::shared().show(
                 "a.txt", [&] { events << "confirm"; }, [&] { events << "cancel"; });
         },
         "removeButton",
         "cancelButton",
         {"cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sheet as it opens, and then each of its buttons with the focus, by Return and by Space.
        struct Press {
            const char* focused; // nullptr: as the sheet opens
            Qt::Key key;
            QStringList events;
        };
        const std::vector<Press> presses = {
            {nullptr, Qt::Key_Return, c.fromTheStart},   {"cancelButton", Qt::Key_Return, {"cancel"}},
            {"cancelButton", Qt::Key_Space, {"cancel"}}, {c.mainButton, Qt::Key_Return, {"confirm"}},
            {c.mainButton, Qt::Key_Space, {"confirm"}},
        };
        for (const Press& p : presses) {
            SCOPED_TRACE(std::string(p.focused ? p.focused : "as it opens") +
                         (p.key == Qt::Key_Return ? " Return" : " Space"));
            QStringList events;
            c.open(events);
            QWidget* sheet = activate(openSheet(c.sheetName));
            ASSERT_NE(sheet, nullptr);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName(), c.startsOn);
            if (p.focused)
                part<QWidget>(sheet, p.focused)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(), p.key);
            EXPECT_EQ(events, p.events);
            EXPECT_EQ(openSheet(c.sheetName), nullptr);
        }
    }

    // The shred sheet's tick box has the focus: Return is the shred button's, once it responds.
    int shreds = 0;
    ShredConfirmationDialog::present(
        {"a.txt"}, [&] { ++shreds; }, [] {});
    QWidget* shred = activate(openSheet("shredConfirmationDialog"));
    ASSERT_NE(shred, nullptr);
    click(shred, "acknowledgementButton");
    type(shred, "phraseField", "shred permanently");
    auto* tick = part<QAbstractButton>(shred, "acknowledgementButton");
    tick->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tick, Qt::Key_Return);
    EXPECT_TRUE(tick->isChecked());
    EXPECT_EQ(shreds, 1);
    EXPECT_EQ(openSheet("shredConfirmationDialog"), nullptr);

    const auto reader = FakeBiometricAuthenticator::install(); // the fingerprint row is offered
    QStringList events;
    ProtectionMethodDialogManager::shared().show(
        "Protect a.txt", [&] { events << "password"; }, [&] { events << "touchID"; }, [&] { events << "cancel"; });
    QWidget* sheet = activate(openSheet("protectionMethodDialog"));
    ASSERT_NE(sheet, nullptr);
    auto* touchID = part<QWidget>(sheet, "touchIDProtectionButton");
    touchID->setFocus(Qt::TabFocusReason);
    QTest::keyClick(touchID, Qt::Key_Return);
    EXPECT_EQ(events, QStringList{"touchID"});
}

// A request from outside the window (a link, a file manager's menu) raises its sheets while the user may be typing in
// another window: each such question opens with the focus and the default button on Cancel, so that a stray Return
// cancels; a notice with only "OK" still takes it. The same questions from the window itself open as before.
TEST_F(SheetTest, ASheetRaisedByARequestFromOutsideOpensOnCancel) {
    auto& confirmation = ConfirmationDialogManager::shared();
    const auto question = [&confirmation](const char* title, const char* confirm, bool destructive, bool withCancel) {
        return [=, &confirmation](QStringList& events) {
            confirmation.show(
                title, "Sure?", confirm, "Cancel", destructive, withCancel, [&] { events << "confirm"; },
                [&] { events << "cancel"; });
        };
    };
    struct Case {
        const char* name;
        const char* sheetName;
        std::function<void(QStringList&)> open;
        const char* startsOn; // with a request in hand
        QStringList afterReturn;
    };
    const std::vector<Case> cases = {
        {"Check the Name",
         "confirmationDialog",
         question("Check the Name", "Continue", false, true),
         "cancelButton",
         {"cancel"}},
        {"Set Protection by fingerprint",
         "confirmationDialog",
         question("Set Protection", "Protect", false, true),
         "cancelButton",
         {"cancel"}},
        {"a destructive question",
         "confirmationDialog",
         question("Shred", "Shred", true, true),
         "cancelButton",
         {"cancel"}},
        {"a notice with OK alone",
         "confirmationDialog",
         question("Lock Failed", "OK", false, false),
         "confirmButton",
         {"confirm"}},
        {"the protection method",
         "protectionMethodDialog",
         [](QStringList& events) {
             ProtectionMethodDialogManager::shared().show(
                 "Protect /tmp/plan.txt", [&] { events << "password"; }, [&] { events << "touchID"; },
                 [&] { events << "cancel"; });
         },
         "cancelButton",
         {"cancel"}},
    };
    const auto reader = FakeBiometricAuthenticator::install(); // the fingerprint row is offered
    QStringList events;
    for (const bool fromOutside : {true, false}) {
        WaitingRequests::shared().setRequestInHand(fromOutside);
        const auto handDown = qScopeGuard([] { WaitingRequests::shared().setRequestInHand(false); });
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromOutside ? ", from outside" : ", from the window"));
            events.clear();
            c.open(events);
            auto* sheet = qobject_cast<SheetDialog*>(activate(openSheet(c.sheetName)));
            ASSERT_NE(sheet, nullptr);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            const QString focused = QApplication::focusWidget()->objectName();
            if (fromOutside) {
                EXPECT_EQ(focused, c.startsOn);
                if (QString(c.startsOn) == "cancelButton") {
                    ASSERT_NE(sheet->defaultButton(), nullptr);
                    EXPECT_EQ(sheet->defaultButton()->objectName(), "cancelButton");
                }
            } else if (QString(c.name) != "a destructive question") {
                // The window's own questions open on their main button or first choice, as they always have.
                EXPECT_NE(focused, "cancelButton");
            }
            if (!fromOutside) {
                sheet->reject();
                continue;
            }
            // Return as the sheet comes up, and Return with the focus moved off the buttons (to the sheet itself).
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(events, c.afterReturn);
            EXPECT_EQ(openSheet(c.sheetName), nullptr);
            events.clear();
            c.open(events);
            sheet = qobject_cast<SheetDialog*>(activate(openSheet(c.sheetName)));
            ASSERT_NE(sheet, nullptr);
            sheet->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(sheet, Qt::Key_Return);
            EXPECT_EQ(events, c.afterReturn);
            EXPECT_EQ(openSheet(c.sheetName), nullptr);
        }
    }
}
