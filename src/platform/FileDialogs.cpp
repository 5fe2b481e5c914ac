/*
 * Keeps one process-wide chooser, created on first use unless another was installed, and shows the
 * Qt one without blocking. The dialog owns itself, and its finished signal turns the outcome into
 * a callback. Rejecting the dialog and accepting it with no paths both arrive as cancelled.
 */
#include "platform/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace {

std::shared_ptr<FileDialogs>& installed() {
    static std::shared_ptr<FileDialogs> dialogs;
    return dialogs;
}

// In the file modes QFileDialog's accept() walks into a highlighted folder; with folders allowed it is the choice.
class ItemFileDialog : public QFileDialog {
public:
    ItemFileDialog(QWidget* parent, bool foldersToo)
        : QFileDialog(parent)
        , m_foldersToo(foldersToo) {}

    // m_chosen is filled only when accept() takes a highlighted folder; otherwise the dialog's own
    // selection stands.
    QStringList chosen() const { return m_chosen.isEmpty() ? selectedFiles() : m_chosen; }

    void accept() override {
        if (m_foldersToo) {
            const QStringList files = selectedFiles();
            const QString here = QDir::cleanPath(directory().absolutePath());
            // The folder on display is not a choice: with /home/a open, /home/a/b is taken, but
            // /home/a itself goes to the base class.
            if (files.size() == 1 && QFileInfo(files.first()).isDir() && QDir::cleanPath(files.first()) != here) {
                // Stored before accepting, because finished is emitted from inside accept() and
                // its handler reads chosen().
                m_chosen = QStringList{QDir::cleanPath(files.first())};
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    bool m_foldersToo;
    QStringList m_chosen;
};

} // namespace

FileDialogs::~FileDialogs() = default;

FileDialogs& FileDialogs::shared() {
    auto& dialogs = installed();
    // Installing a null pointer brings the default back at the next call.
    if (!dialogs)
        dialogs = std::make_shared<QtFileDialogs>();
    return *dialogs;
}

void FileDialogs::setShared(std::shared_ptr<FileDialogs> dialogs) {
    installed() = std::move(dialogs);
}

void QtFileDialogs::chooseItems(QWidget* parent, const Options& options, Completion completion) {
    const bool foldersOnly = options.allowFolders && !options.allowFiles;
    // The override serves only the mixed case; for folders alone, Directory mode already accepts a
    // folder.
    auto* dialog = new ItemFileDialog(parent, options.allowFolders && options.allowFiles);
    dialog->setObjectName(QStringLiteral("fileChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(options.title);
    dialog->setDirectory(QDir::homePath());
    if (foldersOnly) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Without a parent there is no window to block, so the whole application is blocked.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    auto done = std::make_shared<Completion>(std::move(completion));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
        Result answer;
        if (result == QDialog::Accepted)
            answer.paths = dialog->chosen();
        answer.cancelled = answer.paths.isEmpty();
        // The callback is emptied before it runs, so a repeated finished signal finds nothing to
        // call; an empty completion is skipped.
        if (const Completion callback = std::exchange(*done, nullptr))
            callback(answer);
    });
    dialog->open();
}
