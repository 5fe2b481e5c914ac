#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// Choosing files and folders. The default is a Qt file dialog; tests install a double that answers in code.
class FileDialogs {
public:
    struct Options {
        QString title;
        bool allowFiles = true;
        bool allowFolders = true;
        bool allowsMultipleSelection = false;
        // The verb of the button that takes what is highlighted. With files and folders both allowed it is a button
        // of its own, `prompt “name”` for one highlighted item and `prompt N Items` for several, while "Open" (and
        // Return) enters a highlighted or typed folder; otherwise it is the accept button's text.
        QString prompt = QStringLiteral("Choose");
        // A line under the chooser that says what the choice is for (none when empty).
        QString message;
    };

    // The chosen paths (empty when the user cancelled), or the reason the chooser could not be shown.
    struct Result {
        QStringList paths;
        std::optional<QString> error;
        bool cancelled = false;
    };
    using Completion = std::function<void(const Result&)>;

    virtual ~FileDialogs();
    // Opens the chooser window-modal over `parent` and returns at once; `completion` runs exactly once.
    virtual void chooseItems(QWidget* parent, const Options& options, Completion completion) = 0;

    static FileDialogs& shared();
    static void setShared(std::shared_ptr<FileDialogs> dialogs);
};

// A non-native QFileDialog; links are returned as picked, never resolved. With files and folders both allowed,
// "Open" (a double click, Return) enters a highlighted or typed folder as in any file dialog, and a button of its own
// takes the highlighted items, files or folders, naming them. With several allowed, files and folders are
// highlighted together and that button takes them all.
class QtFileDialogs : public FileDialogs {
public:
    void chooseItems(QWidget* parent, const Options& options, Completion completion) override;
};
