/*
 * Exercises the gates in front of a protected item: the biometric check, the password sheet, file
 * access grants and the fingerprint reader. Two helpers turn a coroutine's result or its error
 * into one string, so a single comparison covers both endings. The password helper also plays the
 * user, answering the shared sheet while the engine's request is suspended. The engine, the sheet
 * and the fault points are shared between tests, so each test stores the secrets it needs under
 * its item ids and must leave no fault armed.
 */
#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/FaultPoints.h"
#include "presenters/PasswordInputDialogManager.h"
#include "support/Await.h"
#include "support/FakeBiometricAuthenticator.h"
#include "support/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// The "value:" prefix keeps a returned string from passing for an error message. Exceptions other
// than AppError go through to the test.
QString errorOf(QCoro::Task<QString>&& task) {
    try {
        return "value:" + await(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
}

ProtectedItem itemNamed(const QString& id, const QString& name) {
    ProtectedItem item;
    item.id = id;
    item.originalName = name;
    return item;
}

// Runs the password check, answering each showing of the sheet with the next of `answers` (nullopt = Cancel), the
// last one again once they run out. `showings` counts the sheets shown.
QString passwordCheck(const ProtectedItem& item, std::vector<std::optional<QString>> answers, int* showings = nullptr) {
    auto& sheet = PasswordInputDialogManager::shared();
    QString outcome;
    bool done = false;
    // The lambda captures nothing because its closure dies at the end of this statement while the
    // coroutine may still be suspended. The item is copied into the coroutine frame; the two
    // references point at locals of the enclosing function.
    [](ProtectedItem item, QString& outcome, bool& done) -> QCoro::Task<> {
        try {
            outcome = co_await OstrevelManager::shared().requestPasswordAuthentication(item) ? "true" : "false";
        } catch (const AppError& error) {
            outcome = error.message();
        }
        done = true;
    }(item, outcome, done);
    int shown = 0;
    std::optional<QString> previous;
    while (!done) {
        // Waits for either event, since a request can finish without another sheet. If neither
        // comes, the break below ends the loop instead of spinning.
        EXPECT_TRUE(eventually([&] { return done || sheet.isPresented(); }));
        if (done || !sheet.isPresented())
            break;
        EXPECT_EQ(sheet.title(), "Password Required");
        // The name sits between Unicode isolate marks, so a right-to-left name cannot reorder the
        // text around it.
        EXPECT_EQ(sheet.message(), "Enter the password for '\u2068" + item.originalName + "\u2069':");
        EXPECT_FALSE(sheet.requiresConfirmation());
        // Shown again after a wrong entry: the reason, and the entry to retype over.
        EXPECT_EQ(sheet.errorMessage(), shown == 0 ? QString() : QStringLiteral("Wrong password."));
        EXPECT_EQ(sheet.takeRetypeText(), shown == 0 ? QString() : previous.value_or(QString()));
        // The index is clamped to the last answer: with two answers, the third showing (shown ==
        // 2) uses index 1 again. The list must not be empty, or at() throws.
        const std::optional<QString> answer = answers.at(std::min<size_t>(shown, answers.size() - 1));
        ++shown;
        if (answer)
            sheet.confirm(*answer);
        else
            sheet.cancel();
        previous = answer;
    }
    EXPECT_TRUE(eventually([&] { return done; }));
    if (showings)
        *showings = shown;
    return outcome;
}

// The one answer is given at every showing, so a wrong entry is submitted until the engine gives
// up.
QString passwordCheck(const ProtectedItem& item, std::optional<QString> answer) {
    return passwordCheck(item, std::vector<std::optional<QString>>{answer});
}

} // namespace

TEST(TouchIDAuthentication, Outcomes) {
    auto& engine = OstrevelManager::shared();
    auto fake = FakeBiometricAuthenticator::install();
    await(engine.keychain().storeTouchIDKey("ITEM"));
    // No key is passed in when storing, so it is read back here to have something to compare with.
    const QString key = await(engine.keychain().retrieveTouchIDKey("ITEM"));

    fake->available = false;
    EXPECT_EQ(errorOf(engine.authenticateWithTouchID("ITEM")), OstrevelError::touchIDNotAvailable().message());
    // An unavailable reader must end the request before any prompt is made.
    EXPECT_EQ(fake->evaluations, 0);

    fake->available = true;
    for (const auto outcome : {BiometricAuthenticator::Outcome::cancelled, BiometricAuthenticator::Outcome::failed}) {
        fake->outcome = outcome;
        EXPECT_EQ(errorOf(engine.authenticateWithTouchID("ITEM")), "Authentication failed. Please try again.");
    }
    fake->outcome = BiometricAuthenticator::Outcome::success;
    EXPECT_EQ(errorOf(engine.authenticateWithTouchID("ITEM")), "value:" + key);
    EXPECT_EQ(fake->lastReason, "Unlock protected item");
    // A passed check is not enough when the gate key is gone.
    EXPECT_EQ(errorOf(engine.authenticateWithTouchID("OTHER")), "Authentication failed. Please try again.");
}

TEST(PasswordAuthentication, ComparesTheEntryWithTheStoredPassword) {
    auto& engine = OstrevelManager::shared();
    await(engine.keychain().storePassword(QString::fromUtf8("Caf\u00e9-42"), "ITEM"));
    const ProtectedItem item = itemNamed("ITEM", "report.pdf");

    EXPECT_EQ(passwordCheck(item, QString::fromUtf8("Caf\u00e9-42")), "true");
    // The stored text has one code point for the accented letter, this one has "e" plus a
    // combining accent. A plain QString comparison would see 7 against 8 code units and reject it.
    EXPECT_EQ(passwordCheck(item, QString::fromUtf8("Cafe\u0301-42")), "true"); // canonically equivalent
    // The entry is not trimmed, and the next line shows that case counts too.
    EXPECT_EQ(passwordCheck(item, QString::fromUtf8("Caf\u00e9-42 ")), "Authentication failed. Please try again.");
    EXPECT_EQ(passwordCheck(item, QString::fromUtf8("caf\u00e9-42")), "Authentication failed. Please try again.");
    // Cancelling is an ordinary false, not an error.
    EXPECT_EQ(passwordCheck(item, std::nullopt), "false");
    EXPECT_EQ(passwordCheck(itemNamed("NO-PASSWORD", "x"), "anything"), "Authentication failed. Please try again.");
}

// A wrong entry brings the sheet back at once, with the reason and the entry to retype over; the third wrong one
// fails. A password the keyring cannot give is no wrong entry: it fails at once.
TEST(PasswordAuthentication, AWrongEntryIsAskedForAgainUpToThreeTimes) {
    auto& engine = OstrevelManager::shared();
    await(engine.keychain().storePassword(QStringLiteral("Right-pass-1"), "RETRY"));
    const ProtectedItem item = itemNamed("RETRY", "notes.txt");
    const QString failed = QStringLiteral("Authentication failed. Please try again.");
    struct Case {
        const char* name;
        ProtectedItem item;
        std::vector<std::optional<QString>> answers;
        QString outcome;
        int showings;
    };
    // The "three wrong" case holds the right password as a fourth answer: a fourth sheet would
    // turn the outcome into "true" and the count into 4.
    const std::vector<Case> cases = {
        {"right at the second", item, {"wrong-1", "Right-pass-1"}, "true", 2},
        {"right at the third", item, {"wrong-1", "wrong-2", "Right-pass-1"}, "true", 3},
        {"three wrong", item, {"wrong-1", "wrong-2", "wrong-3", "Right-pass-1"}, failed, 3},
        {"cancelled at the second", item, {"wrong-1", std::nullopt}, "false", 2},
        {"no stored password", itemNamed("NONE", "x"), {"anything"}, failed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int showings = 0;
        EXPECT_EQ(passwordCheck(c.item, c.answers, &showings), c.outcome);
        EXPECT_EQ(showings, c.showings);
        // The sheet is shared, so one left open would be taken for the next case's.
        EXPECT_FALSE(PasswordInputDialogManager::shared().isPresented());
    }
}

TEST(FileAccessGrant, SingleAndBulk) {
    auto& engine = OstrevelManager::shared();
    const QString folder = TestEnvironment::scratch("items");
    TestEnvironment::writeFile(folder + "/a.txt", "a");
    QDir().mkpath(folder + "/dir");

    EXPECT_EQ(engine.requestFileAccess(folder + "/a.txt"), folder + "/a.txt");
    EXPECT_EQ(engine.requestFileAccess(folder + "/dir"), folder + "/dir");
    // A file that does not exist yet is granted as long as its folder exists; the missing folder
    // below is what makes the request fail.
    EXPECT_EQ(engine.requestFileAccess(folder + "/not-yet.txt"), folder + "/not-yet.txt");
    try {
        engine.requestFileAccess(folder + "/missing/x.txt");
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const OstrevelError& error) {
        EXPECT_EQ(error.kind(), OstrevelError::Kind::itemNotFound);
    }
    FaultPoints::arm("fileaccess.refuse");
    try {
        engine.requestFileAccess(folder + "/a.txt");
        ADD_FAILURE();
    } catch (const OstrevelError& error) {
        EXPECT_EQ(error.kind(), OstrevelError::Kind::accessDenied);
        EXPECT_EQ(error.message(), "Cobaltwren cannot read or write \u2068" + folder + "/a.txt\u2069");
    }

    // The second check is refused: it alone is left out, in request order.
    FaultPoints::arm("fileaccess.refuse", 2);
    // Bulk requests drop what they cannot grant instead of throwing. The folder passes, the first
    // a.txt meets the fault, the path in the missing folder is dropped, and the repeated a.txt is
    // checked afresh and granted.
    const QStringList requested = {folder + "/dir", folder + "/a.txt", folder + "/missing/y", folder + "/a.txt"};
    EXPECT_EQ(engine.requestBulkFileAccess(requested), (QStringList{folder + "/dir", folder + "/a.txt"}));
    FaultPoints::disarmAll();
    EXPECT_TRUE(engine.requestBulkFileAccess({}).isEmpty());
}

TEST(FingerprintReader, UnavailableWithoutFprintd) {
    // Build machines have no system bus and no reader: the check answers "not available" at once.
    FprintdAuthenticator reader(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_FALSE(await(reader.canEvaluate()));
    // Evaluating without a reader reports a failed outcome rather than throwing.
    EXPECT_EQ(await(reader.evaluate("reason")), BiometricAuthenticator::Outcome::failed);
}
