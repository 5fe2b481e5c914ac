/*
 * Checks the presenters behind the dialogs through their public calls, with no window, and then
 * the separate password requirements. A presenter takes its texts and callbacks in show, raises
 * isPresented, and turns a pressed control into one callback once the flag is down again. Three of
 * them are wrapped in a common table, so two tests can run the same presses on each. The error
 * presenter has no callbacks: its test feeds it errors and compares the advice picked from the
 * error's kind. Managers live on each test's stack, and the lambdas refer to them and to the event
 * lists by reference.
 */
#include "engine/GoogleDriveManager.h"
#include "engine/KeychainManager.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelError.h"
#include "engine/PasswordStrength.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "shredder/ShredError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// One presenter seen through its show and its closing controls, so that the presentation rules are checked the same
// way for every dialog.
struct Presenter {
    // Borrowed from the test that owns the manager, and read only for the class name that labels a
    // failure.
    QObject* object;
    // Asks the manager anew at each call, so a check after a press sees the flag as it is then.
    std::function<bool()> isPresented;
    // Presents with a callback per control; each callback records the control's name and whether the flag was
    // already down when it ran.
    std::function<void(QStringList& events)> show;
    // Presents with every callback unset.
    std::function<void()> showWithoutCallbacks;
    // The accepting control comes first and "cancel" last; the replacement test relies on the
    // first one not being "cancel".
    QStringList controls;
    // A name that matches no accepting control falls through to cancel, so a misspelt one would
    // press cancel instead of being reported here.
    std::function<void(const QString& control)> press;
};

// The mark appears only if the flag is still up, so comparing with a bare name checks the order
// too: "cancel" passes, while "cancel (flag up)" means the callback ran before the sheet was
// lowered.
QString record(const QString& name, bool flagUp) {
    return name + (flagUp ? QStringLiteral(" (flag up)") : QString());
}

// The returned functions hold references to the three managers, so these must outlive the vector.
// The callbacks made in show also refer to the caller's event list, which has to live as long as
// one of them may still run.
std::vector<Presenter> presenters(ConfirmationDialogManager& confirmation, ProtectionMethodDialogManager& method,
                                  RemoveProtectionDialogManager& remove) {
    return {
        {&confirmation,
         [&] { return confirmation.isPresented(); },
         [&](QStringList& events) {
             // The two flags are isDestructive and showCancelButton, in that order; false and true
             // are also the manager's starting values.
             confirmation.show(
                 "T", "M", "OK", "Cancel", false, true,
                 [&] { events << record("confirm", confirmation.isPresented()); },
                 [&] { events << record("cancel", confirmation.isPresented()); });
         },
         [&] { confirmation.show("T", "M", "OK", "Cancel", false, true, nullptr, nullptr); },
         {"confirm", "cancel"},
         [&](const QString& control) {
             if (control == "confirm")
                 confirmation.confirm();
             else
                 confirmation.cancel();
         }},
        {&method,
         [&] { return method.isPresented(); },
         [&](QStringList& events) {
             // Takes the password, touchID and cancel callbacks in the same order as the controls
             // listed below, so a swapped pair shows up as a wrong name in the events.
             method.show(
                 "Protect a", [&] { events << record("password", method.isPresented()); },
                 [&] { events << record("touchID", method.isPresented()); },
                 [&] { events << record("cancel", method.isPresented()); });
         },
         [&] { method.show("Protect a", nullptr, nullptr, nullptr); },
         {"password", "touchID", "cancel"},
         [&](const QString& control) {
             if (control == "password")
                 method.passwordProtection();
             else if (control == "touchID")
                 method.touchIDProtection();
             else
                 method.cancel();
         }},
        {&remove,
         [&] { return remove.isPresented(); },
         [&](QStringList& events) {
             remove.show(
                 "a.txt", [&] { events << record("remove", remove.isPresented()); },
                 [&] { events << record("cancel", remove.isPresented()); });
         },
         [&] { remove.show("a.txt", nullptr, nullptr); },
         {"remove", "cancel"},
         [&](const QString& control) {
             if (control == "remove")
                 remove.remove();
             else
                 remove.cancel();
         }},
    };
}

} // namespace

// Presents once per control, so every control gets its turn as the one that closes the sheet. The
// managers are reused from round to round, which also shows that a closed presenter can be
// presented again.
TEST(DialogPresenters, EachControlLowersTheFlagThenCallsBackOnce) {
    ConfirmationDialogManager confirmation;
    ProtectionMethodDialogManager method;
    RemoveProtectionDialogManager remove;
    for (const Presenter& presenter : presenters(confirmation, method, remove)) {
        const QString name = presenter.object->metaObject()->className();
        for (const QString& control : presenter.controls) {
            // Fresh for each round: the callbacks write into this list by reference, so none of
            // them may run after the round has ended.
            QStringList events;
            presenter.show(events);
            EXPECT_TRUE(presenter.isPresented()) << qPrintable(name);
            presenter.press(control);
            presenter.press(control); // a second press after the sheet closed does nothing
            // Includes the control just pressed. For "confirm" on the confirmation dialog, three
            // presses reach the closed sheet in all: confirm again, then confirm and cancel from
            // this loop.
            for (const QString& other : presenter.controls)
                presenter.press(other);
            // One comparison covers three rules: the right callback ran, it ran once, and the flag
            // was already down, since the entry carries no mark.
            EXPECT_EQ(events, QStringList{control}) << qPrintable(name);
            EXPECT_FALSE(presenter.isPresented());
        }

        // Unset callbacks only close.
        presenter.showWithoutCallbacks();
        // The control has no callback to call here and must still get as far as lowering the flag.
        presenter.press(presenter.controls.first());
        EXPECT_FALSE(presenter.isPresented()) << qPrintable(name);
    }
}

// Calling show on a sheet that is still up must answer the earlier caller with cancel, so that
// nobody is left waiting for a reply.
TEST(DialogPresenters, ReplacingShowCancelsTheEarlierCallerFirst) {
    ConfirmationDialogManager confirmation;
    ProtectionMethodDialogManager method;
    RemoveProtectionDialogManager remove;
    for (const Presenter& presenter : presenters(confirmation, method, remove)) {
        const QString name = presenter.object->metaObject()->className();
        QStringList first;
        QStringList second;
        presenter.show(first);
        presenter.show(second);
        // Checked before anything is pressed, so the cancel can only come from the second show.
        // The bare name also says the flag went down for the first caller, although it is up again
        // once show returns.
        EXPECT_EQ(first, QStringList{"cancel"}) << qPrintable(name);
        EXPECT_TRUE(presenter.isPresented());
        // An accepting control is pressed because its name differs from "cancel", so an answer
        // sent to the wrong caller cannot look right.
        presenter.press(presenter.controls.first());
        EXPECT_EQ(second, QStringList{presenter.controls.first()}) << qPrintable(name);
        EXPECT_EQ(first, QStringList{"cancel"}) << qPrintable(name);
    }
}

// Listens to every property's signal to pin the order inside show, then nests one show within
// another's cancel callback.
TEST(ConfirmationDialogManager, ShowFillsEverythingThenRaisesTheFlag) {
    ConfirmationDialogManager manager;
    EXPECT_EQ(manager.confirmTitle(), "Confirm");
    EXPECT_EQ(manager.cancelTitle(), "Cancel");
    EXPECT_TRUE(manager.showCancelButton());
    EXPECT_FALSE(manager.isDestructive());

    // The connections last as long as the manager, so the later shows append here too; the list is
    // compared before they run.
    QStringList order;
    using M = ConfirmationDialogManager;
    // The order of this table has no effect on the result: isPresented is connected first and
    // still expected last.
    const std::vector<std::pair<void (M::*)(), const char*>> signalNames = {
        {&M::isPresentedChanged, "isPresented"},
        {&M::titleChanged, "title"},
        {&M::messageChanged, "message"},
        {&M::confirmTitleChanged, "confirmTitle"},
        {&M::cancelTitleChanged, "cancelTitle"},
        {&M::isDestructiveChanged, "isDestructive"},
        {&M::showCancelButtonChanged, "showCancelButton"}};
    // The copy in name = name is needed because C++17 does not let a lambda capture a structured
    // binding directly.
    for (const auto& [signal, name] : signalNames)
        QObject::connect(&manager, signal, &manager, [&order, &manager, name = name] {
            // The flag rises last, so the sheet is filled when it comes up.
            order << QString::fromLatin1(name) + (manager.isPresented() ? "+" : "");
        });
    // "Reset", the empty cancel title, true and false all differ from the defaults checked above,
    // so each of these properties has a change to announce.
    manager.show(
        "Reset Master Password", "Sure?", "Reset", "", true, false, [] {}, [] {});
    EXPECT_EQ(order, (QStringList{"title", "message", "confirmTitle", "cancelTitle", "isDestructive",
                                  "showCancelButton", "isPresented+"}));

    // A cancel callback that presents again is itself replaced in turn: every caller hears back once.
    QStringList events;
    // Replaces the reset sheet, which is still up; its cancel callback is empty and leaves no
    // event.
    manager.show("A", "a", "OK", "Cancel", false, true, nullptr, [&] {
        events << "A cancelled";
        // Runs while the show of C is under way and leaves B up in its place. That show must
        // therefore look at the flag again after a cancel callback returns: A is cancelled, B
        // comes up, B is cancelled, and only then is C presented. Checking once would drop B
        // without an answer.
        manager.show("B", "b", "OK", "Cancel", false, true, nullptr, [&] { events << "B cancelled"; });
    });
    manager.show(
        "C", "c", "OK", "Cancel", false, true, [&] { events << "C confirmed"; }, nullptr);
    manager.confirm();
    EXPECT_EQ(events, (QStringList{"A cancelled", "B cancelled", "C confirmed"}));
    EXPECT_EQ(manager.title(), "C"); // texts stay after closing
}

// The advice follows what the error is, as the code that raised it says, never the words of its message: a host "not
// found" is no missing file, and "access" in a keyring's message is no file permission.
TEST(ErrorDialogManager, AdviceChosenByTheErrorsKind) {
    // The expected texts are written out in full and compared exactly, so a change of wording in
    // the manager has to be made here as well.
    const QString permission = "Try closing any applications that might be using this file, or move it to a "
                               "different location.";
    const QString weak = "Your password must be at least 8 characters long and contain uppercase letters, lowercase "
                         "letters, and numbers.";
    const QString notFound =
        "The file may have been moved, deleted, or renamed. Check the file location and try again.";
    const QString drive = "Connect the drive that holds it (or mount its folder again), then try again. The item "
                          "shows as it is once its drive is back.";
    const QString storage = "Ensure you have sufficient disk space and that the file is not corrupted or in use "
                            "by another application.";
    const QString fingerprint = "Make sure a fingerprint reader is connected and a finger is enrolled: enroll one in "
                                "your desktop's settings or with fprintd-enroll.";
    const QString network = "Check your internet connection and try again. If the problem persists, the service may "
                            "be temporarily unavailable.";
    const QString keychain = "There was an issue accessing secure storage. Unlock your keyring (in Passwords and "
                             "Keys, or KWallet Manager), or install gnome-keyring or KWallet if there is none, then "
                             "try again.";
    const QString authentication = "Authentication failed. Please check your credentials and try again.";
    const QString bulk = "Bulk operations may fail if some files are in use or have permission issues. Try "
                         "processing files individually.";
    // A refusal's advice says what fits it, never to close the applications that might use the file.
    const QString state = "Nothing was changed. The item's row shows its state now: choose an action that fits it, or "
                          "wait until the operation on it has finished.";
    const QString changed = "Nothing was changed. Look at the item where it is now, then choose the action again if it "
                            "is still what you want.";
    const QString content = "Nothing was changed. Move what the message names out of the item, or choose another "
                            "item, then try again.";
    const QString notItsOwn = "Cobaltwren acts only on what it wrote itself. Move what the message names out of the "
                              "way, or put the item's own back in its place, then try again.";
    const QString leftBehind = "The item itself is protected. The copy the message names still holds its content "
                               "unencrypted: remove it once no application uses it.";
    // Each error is held as a plain AppError, so its message and kind must survive the conversion
    // from the more specific type that raised it.
    struct Case {
        const char* name;
        AppError error;
        QString advice; // empty: no advice
    };
    // The kind comes from an explicit argument, an errno value or the factory that builds the
    // error. The same sentence about a host not found gives network advice with ErrorKind::network
    // and none without a kind. Likewise accessDenied leads to six different texts here, depending
    // on the kind passed with it, and bulkOperationFailed to the state advice instead of its usual
    // one. EXDEV stands for an errno that has no advice.
    const std::vector<Case> cases = {
        {"a host not found", PlatformError("Host oauth2.googleapis.com not found", ErrorKind::network), network},
        {"a refused connection", PlatformError::fromErrno("Could not reach the server", ECONNREFUSED), network},
        {"a Drive upload", GoogleDriveError::uploadFailed(), network},
        {"the keyring, in words of access", KeychainError::retrieveFailed(KeychainError::notAvailable), keychain},
        {"a missing file", PlatformError::fromErrno("Could not open \"plan.txt\"", ENOENT), notFound},
        {"an item not found", OstrevelError::itemNotFound(), notFound},
        {"a drive that is away",
         OstrevelError::accessDenied("\u201cnotes.txt\u201d is on a drive that is not available.", ErrorKind::drive),
         drive},
        {"a refused access", PlatformError::fromErrno("Could not open \"plan.txt\"", EACCES), permission},
        {"a read-only file system", PlatformError::fromErrno("Could not create \"plan.txt\"", EROFS), permission},
        {"a shred refused", ShredError::accessDenied("Cannot shred \"plan.txt\""), permission},
        {"a full disk", PlatformError::fromErrno("Could not write \"plan.txt\"", ENOSPC), storage},
        {"a container that cannot be read", OstrevelError::encryptionFailed("Invalid container format"), storage},
        {"a weak password", MasterPasswordError::weakPassword(), weak},
        {"no fingerprint reader", OstrevelError::touchIDNotAvailable(), fingerprint},
        {"a wrong password", OstrevelError::authenticationFailed(), authentication},
        {"a bulk run", OstrevelError::bulkOperationFailed("Some items failed to lock"), bulk},
        {"an item already locked", OstrevelError::accessDenied("\"a.txt\" is already locked.", ErrorKind::state),
         state},
        {"a bulk run whose items were all locked already",
         OstrevelError::bulkOperationFailed("Some items failed to lock:\na.txt: \"a.txt\" is already locked.",
                                            ErrorKind::state),
         state},
        {"an item changed after the question",
         OstrevelError::accessDenied("\"a.txt\" changed after you were asked. Nothing was done.", ErrorKind::changed),
         changed},
        {"folders nested too deep", OstrevelError::accessDenied("nested too deep", ErrorKind::content), content},
        {"another object in the place", OstrevelError::accessDenied("not the placeholder", ErrorKind::notItsOwn),
         notItsOwn},
        {"a plain copy left after a lock",
         OstrevelError::accessDenied("was locked, but its plain copy could not be removed", ErrorKind::leftBehind),
         leftBehind},
        // Words alone choose nothing.
        {"words of a missing file", AppError("Host oauth2.googleapis.com not found"), ""},
        {"words of a refusal", PlatformError("Permission denied"), ""},
        {"an error of no known kind", PlatformError::fromErrno("Could not rename", EXDEV), ""},
        {"no message", AppError(""), ""},
    };
    for (const auto& c : cases) {
        // A new manager for each case, so advice left from the previous one cannot make a case
        // pass.
        ErrorDialogManager manager;
        manager.showErrorWithAutoTroubleshooting(c.error.message(), "Error", c.error.errorKind());
        EXPECT_TRUE(manager.isPresented()) << c.name;
        EXPECT_EQ(manager.errorMessage(), c.error.message()) << c.name;
        // The flag and the text must agree: with no advice the troubleshooting part is hidden and
        // its text is empty.
        EXPECT_EQ(manager.showTroubleshooting(), !c.advice.isEmpty()) << c.name;
        EXPECT_EQ(manager.troubleshootingMessage(), c.advice) << c.name;
    }

    ErrorDialogManager manager;
    manager.showErrorWithAutoTroubleshooting("Permission denied", "Oops");
    EXPECT_EQ(manager.errorTitle(), "Oops");
    // Hiding puts the texts back to their defaults, so "Oops" becomes "Error" again. The
    // confirmation dialog differs: it keeps its texts after closing.
    manager.hideError();
    EXPECT_FALSE(manager.isPresented());
    EXPECT_EQ(manager.errorTitle(), "Error");
    EXPECT_EQ(manager.errorMessage(), "");
    EXPECT_FALSE(manager.showTroubleshooting());
    EXPECT_EQ(manager.troubleshootingMessage(), "");
}

// Tests the four requirements separately, so that a failure names the one at fault, then checks
// that isStrong is exactly all of them together.
TEST(PasswordStrength, EachRequirementOnItsOwn) {
    struct Case {
        QString text;
        bool length, upper, lower, digit;
    };
    // The escapes must reach fromUtf8 as UTF-8 bytes, so the test depends on a UTF-8 execution
    // character set. The rows show that letter and digit classes go beyond ASCII: eight Chinese
    // characters satisfy the length but count as neither upper nor lower case, and two
    // Arabic-Indic digits satisfy the digit rule while being too short.
    const std::vector<Case> cases = {
        {"", false, false, false, false},
        {"abc", false, false, true, false},
        {"Abcdef12", true, true, true, true},
        {QString::fromUtf8("\u4e2d\u6587\u5b57\u7b26\u5bc6\u7801\u6d4b\u8bd5"), true, false, false, false},
        {QString::fromUtf8("\u00c91"), false, true, false, true},
        {QString::fromUtf8("\u0663\u0664"), false, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasswordStrength::hasMinimumLength(c.text), c.length) << qPrintable(c.text);
        EXPECT_EQ(PasswordStrength::hasUppercase(c.text), c.upper) << qPrintable(c.text);
        EXPECT_EQ(PasswordStrength::hasLowercase(c.text), c.lower) << qPrintable(c.text);
        EXPECT_EQ(PasswordStrength::hasDecimalDigit(c.text), c.digit) << qPrintable(c.text);
        // Only "Abcdef12" has all four columns true, so each other row must come out weak.
        EXPECT_EQ(PasswordStrength::isStrong(c.text), c.length && c.upper && c.lower && c.digit);
    }
}
