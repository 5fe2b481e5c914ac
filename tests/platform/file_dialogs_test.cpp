#include "platform/desktop/FileDialogs.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// The chooser of "Protect New Item", opened over a shown window on the folder `pick` of the home folder, which
// holds the folder Album (with a file inside), the file notes.txt and a link to Album.
class QtFileDialogsTest : public ::testing::Test {
public:
    void SetUp() override {
        TestEnvironment::writeFile(folder + "/inside.txt", "i");
        TestEnvironment::writeFile(file, "n");
        ASSERT_TRUE(QFile::link(folder, link));
        window.show();
    }

    void TearDown() override {
        if (chooser)
            chooser->reject();
    }

    // One item ("Protect New Item"), or several at once (the bulk picker's chooser).
    void open(bool multiple = false) {
        answer.reset();
        FileDialogs::Options options;
        options.title = multiple ? "Select Files & Folders" : "Protect New Item";
        options.prompt = multiple ? "Select" : "Protect";
        options.allowsMultipleSelection = multiple;
        dialogs.chooseItems(&window, options, [this](const FileDialogs::Result& result) { answer = result; });
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* dialog = qobject_cast<QFileDialog*>(widget);
                    if (dialog && dialog->objectName() == "fileChooser" && dialog->isVisible())
                        chooser = dialog;
                }
                return chooser != nullptr;
            },
            5000);
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        chooser->setDirectory(base);
        ASSERT_NE(chooseButton(), nullptr);
    }

    QPushButton* chooseButton() const { return chooser->findChild<QPushButton*>("chooseItemButton"); }

    // The dialog's own accept button ("Open").
    QPushButton* openButton() const {
        return chooser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    }

    // The item view on screen (list or detail view), with `path` listed and highlighted.
    std::pair<QAbstractItemView*, QModelIndex> highlight(const QString& path) {
        chooser->selectFile(QFileInfo(path).fileName());
        QAbstractItemView* view = nullptr;
        for (const char* name : {"listView", "treeView"}) {
            auto* candidate = chooser->findChild<QAbstractItemView*>(name);
            if (candidate && candidate->isVisible())
                view = candidate;
        }
        EXPECT_NE(view, nullptr);
        if (!view)
            return {};
        const QModelIndex index = qobject_cast<QFileSystemModel*>(view->model())->index(path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->visualRect(index).isValid(); }, 5000));
        view->setCurrentIndex(index);
        return {view, index};
    }

    // As a pointer does it: a press and release, then the double click and its release.
    static void doubleClick(QAbstractItemView* view, const QModelIndex& index) {
        const QPoint at = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    }

    QString shown() const { return QDir::cleanPath(chooser->directory().absolutePath()); }

    const QString base = TestEnvironment::scratch("pick");
    const QString folder = base + "/Album";
    const QString file = base + "/notes.txt";
    const QString link = base + "/Album link";
    QMainWindow window;
    QtFileDialogs dialogs;
    QPointer<QFileDialog> chooser;
    std::optional<FileDialogs::Result> answer;
};

} // namespace

// Opening a highlighted folder, by any of the usual gestures, goes into it and chooses nothing.
TEST_F(QtFileDialogsTest, OpeningAFolderEntersItWithoutChoosingIt) {
    struct Case {
        const char* name;
        std::function<void(QAbstractItemView*, const QModelIndex&)> open;
    };
    const std::vector<Case> cases = {
        {"double click", [](QAbstractItemView* view, const QModelIndex& index) { doubleClick(view, index); }},
        {"Return",
         [](QAbstractItemView* view, const QModelIndex&) {
             view->setFocus();
             QTest::keyClick(view, Qt::Key_Return);
         }},
        {"Open button",
         [this](QAbstractItemView*, const QModelIndex&) { QTest::mouseClick(openButton(), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_FALSE(HasFatalFailure());
        auto [view, index] = highlight(folder);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(chooseButton()->text(), "Protect \u201CAlbum\u201D");
        c.open(view, index);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == folder; }, 5000)) << qPrintable(shown());
        QTest::qWait(50);
        EXPECT_FALSE(answer.has_value());
        EXPECT_TRUE(chooser->isVisible());
        // Inside, nothing is highlighted: the choose button takes nothing.
        EXPECT_FALSE(chooseButton()->isEnabled());
        EXPECT_EQ(chooseButton()->text(), "Protect");
        chooser->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_TRUE(answer->cancelled);
        EXPECT_TRUE(answer->paths.isEmpty());
    }
}

// The choose button takes the highlighted item itself, as picked: a folder, a file, or a link (not its target).
TEST_F(QtFileDialogsTest, TheChooseButtonTakesTheHighlightedItem) {
    struct Case {
        QString path;
        QString label;
    };
    const std::vector<Case> cases = {
        {folder, "Protect \u201CAlbum\u201D"},
        {file, "Protect \u201Cnotes.txt\u201D"},
        {link, "Protect \u201CAlbum link\u201D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        open();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(chooseButton()->isEnabled());
        auto [view, index] = highlight(c.path);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(chooseButton()->isEnabled());
        EXPECT_EQ(chooseButton()->text(), c.label);
        EXPECT_EQ(chooseButton()->toolTip(), c.path);
        QTest::mouseClick(chooseButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(answer->paths, QStringList{c.path});
        EXPECT_FALSE(answer->cancelled);
    }
}

// A file is still taken the usual way too: a double click on it chooses it.
TEST_F(QtFileDialogsTest, DoubleClickOnAFileChoosesIt) {
    open();
    ASSERT_FALSE(HasFatalFailure());
    auto [view, index] = highlight(file);
    ASSERT_NE(view, nullptr);
    doubleClick(view, index);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->paths, QStringList{file});
}

// Several at once: a file and a folder highlighted together are both chosen by the choose button; the folder is not
// entered.
TEST_F(QtFileDialogsTest, SeveralItemsTakeFilesAndFoldersTogether) {
    open(true);
    ASSERT_FALSE(HasFatalFailure());
    auto [view, fileIndex] = highlight(file);
    ASSERT_NE(view, nullptr);
    const auto* model = qobject_cast<QFileSystemModel*>(view->model());
    const QModelIndex folderIndex = model->index(folder);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(fileIndex).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(folderIndex).center());
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(chooseButton()->isEnabled());
    EXPECT_EQ(chooseButton()->text(), "Select 2 Items");
    QTest::mouseClick(chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    QStringList chosen = answer->paths;
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({folder, file}));
    EXPECT_FALSE(answer->cancelled);

    // One folder highlighted: the choose button takes it, named.
    open(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(highlight(folder).first, nullptr);
    EXPECT_EQ(chooseButton()->text(), "Select \u201CAlbum\u201D");
    QTest::mouseClick(chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->paths, QStringList{folder});
}

// Several at once: Return on a highlighted folder, or on a folder's typed name or path, goes into it and chooses
// nothing; only the choose button takes a folder.
TEST_F(QtFileDialogsTest, SeveralItemsEnterAFolderOnReturn) {
    struct Case {
        const char* name;
        std::function<void(QtFileDialogsTest&)> enter;
    };
    const std::vector<Case> cases = {
        {"highlighted",
         [](QtFileDialogsTest& t) {
             auto [view, index] = t.highlight(t.folder);
             ASSERT_NE(view, nullptr);
             view->setFocus();
             QTest::keyClick(view, Qt::Key_Return);
         }},
        {"typed name",
         [](QtFileDialogsTest& t) {
             auto* name = t.chooser->findChild<QLineEdit*>("fileNameEdit");
             ASSERT_NE(name, nullptr);
             name->setFocus();
             QTest::keyClicks(name, "Album");
             QTest::keyClick(name, Qt::Key_Return);
         }},
        {"typed path",
         [](QtFileDialogsTest& t) {
             auto* name = t.chooser->findChild<QLineEdit*>("fileNameEdit");
             ASSERT_NE(name, nullptr);
             name->setFocus();
             name->setText(t.folder);
             QTest::keyClick(name, Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(true);
        ASSERT_FALSE(HasFatalFailure());
        c.enter(*this);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == folder; }, 5000)) << qPrintable(shown());
        QTest::qWait(50);
        EXPECT_FALSE(answer.has_value());
        EXPECT_TRUE(chooser->isVisible());
        chooser->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_TRUE(answer->cancelled);
    }
}

// Several at once: a double click on a folder still goes into it and chooses nothing.
TEST_F(QtFileDialogsTest, SeveralItemsStillEnterAFolderOnDoubleClick) {
    open(true);
    ASSERT_FALSE(HasFatalFailure());
    auto [view, index] = highlight(folder);
    ASSERT_NE(view, nullptr);
    doubleClick(view, index);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == folder; }, 5000)) << qPrintable(shown());
    // An accept would have answered at once.
    EXPECT_FALSE(answer.has_value());
    chooser->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(answer->cancelled);
}
