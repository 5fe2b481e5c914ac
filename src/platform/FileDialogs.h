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
        // The verb of the button that takes what is highlighted: `prompt “name”` where one file or folder is chosen
        // (a highlighted folder is entered by "Open", chosen by this button), else the accept button's text (with
        // several files and folders allowed, it takes every highlighted item, folders included).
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
// "Open" (a double click, Return) enters a highlighted folder as in any file dialog, and a button of its own takes
// the highlighted item, file or folder, naming it. With several allowed, files and folders are highlighted together
// and the accept button takes them all; a double click or Return on a folder enters it.
class QtFileDialogs : public FileDialogs {
public:
    void chooseItems(QWidget* parent, const Options& options, Completion completion) override;
};
