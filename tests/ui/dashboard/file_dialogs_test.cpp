/*
 * Drives the real Qt file chooser, without a user, through the interface the application calls.
 * Each request answers through a callback, so the test finds the open dialog among the top-level
 * widgets, operates it and then waits for the answer. It picks a folder, then a file, and finally
 * rejects the dialog to check the cancelled answer.
 */
#include "platform/FileDialogs.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Polls for up to five seconds, running the event loop meanwhile, and returns null if no visible
// chooser turns up; callers assert on that before using it.
QFileDialog* openChooser() {
    QFileDialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog && dialog->objectName() == "fileChooser" && dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        },
        5000);
    return found;
}

} // namespace

// The chooser of "Protect New Item" takes a file, or a folder itself (not only what is inside it).
TEST(QtFileDialogsTest, ChoosesAFileOrAFolder) {
    const QString folder = TestEnvironment::scratch("pick/Album");
    const QString file = TestEnvironment::home() + "/pick/notes.txt";
    TestEnvironment::writeFile(file, "n");
    QMainWindow window;
    window.show();
    QtFileDialogs dialogs;

    for (const QString& target : {folder, file}) {
        SCOPED_TRACE(target.toStdString());
        // A fresh answer for each target, so that the first round's result cannot end the second
        // round's wait. The callback writes to it by reference.
        std::optional<FileDialogs::Result> answer;
        dialogs.chooseItems(&window, {"Protect New Item", true, true, false},
                            [&](const FileDialogs::Result& result) { answer = result; });
        QFileDialog* chooser = openChooser();
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        chooser->setDirectory(TestEnvironment::home() + "/pick");
        chooser->selectFile(QFileInfo(target).fileName());
        // accept() is protected in QFileDialog, so it is invoked by name through the meta-object;
        // the direct connection runs it before the call returns.
        QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(answer->paths, QStringList{target});
        EXPECT_FALSE(answer->cancelled);
    }

    // Cancelling is an answer too: the callback must still run, with the flag set and no paths.
    std::optional<FileDialogs::Result> answer;
    dialogs.chooseItems(&window, {"Protect New Item", true, true, false},
                        [&](const FileDialogs::Result& result) { answer = result; });
    QFileDialog* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    chooser->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(answer->cancelled);
    EXPECT_TRUE(answer->paths.isEmpty());
}
