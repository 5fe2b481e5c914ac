#include "platform/desktop/FileDialogs.h"

#include "platform/store/PlatformPaths.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace {

std::shared_ptr<FileDialogs>& installed() {
    static std::shared_ptr<FileDialogs> dialogs;
    return dialogs;
}

// Files and folders both allowed. QFileDialog's own "Open" (also a double click and Return, on a highlighted or a
// typed name) enters a folder and takes files; a choose button of its own takes what is highlighted, files and
// folders alike, so opening a folder never chooses it. With several allowed the choose button takes every
// highlighted item (QFileDialog would enter the first folder and drop the rest).
class ItemFileDialog : public QFileDialog {
public:
    explicit ItemFileDialog(QWidget* parent)
        : QFileDialog(parent) {}

    QStringList chosen() const { return m_chosen.isEmpty() ? selectedFiles() : m_chosen; }

    // Once the dialog's widgets exist (non-native, file mode set).
    void addChooseButton(const QString& prompt) {
        auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!box)
            return;
        m_prompt = prompt;
        m_choose = new QPushButton(this);
        m_choose->setObjectName(QStringLiteral("chooseItemButton"));
        // Return stays with "Open": it must enter a folder, never choose it.
        m_choose->setAutoDefault(false);
        box->addButton(m_choose, QDialogButtonBox::ActionRole);
        QObject::connect(m_choose, &QPushButton::clicked, this, [this] {
            const QStringList items = highlighted();
            if (!items.isEmpty()) {
                m_chosen = items;
                QDialog::accept();
            }
        });
        QObject::connect(this, &QFileDialog::currentChanged, this, [this] { updateChooseButton(); });
        if (QItemSelectionModel* selection = itemSelection())
            QObject::connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { updateChooseButton(); });
        QObject::connect(this, &QFileDialog::directoryEntered, this, [this] { updateChooseButton(); });
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            QObject::connect(name, &QLineEdit::textChanged, this, [this] { updateChooseButton(); });
        updateChooseButton();
    }

private:
    // The selection the list and detail views share.
    QItemSelectionModel* itemSelection() const {
        auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        return view ? view->selectionModel() : nullptr;
    }

    // The highlighted items of the folder shown (never the folder itself), when each of them exists.
    QStringList highlighted() const {
        QStringList items;
        const QString here = QDir::cleanPath(directory().absolutePath());
        for (const QString& file : selectedFiles()) {
            const QString path = QDir::cleanPath(file);
            if (path == here || !PlatformPaths::existsNoFollow(path))
                return {};
            items << path;
        }
        return items;
    }

    void updateChooseButton() {
        const QStringList items = highlighted();
        QString label = m_prompt;
        QString spoken = m_prompt;
        if (items.size() == 1) {
            const QString name = QFileInfo(items.first()).fileName();
            label += QStringLiteral(" \u201C") + m_choose->fontMetrics().elidedText(name, Qt::ElideMiddle, 240) +
                     QStringLiteral("\u201D");
            spoken += QLatin1Char(' ') + name;
        } else if (items.size() > 1) {
            label += QStringLiteral(" %1 Items").arg(items.size());
            spoken = label;
        }
        m_choose->setText(label);
        m_choose->setAccessibleName(spoken);
        m_choose->setToolTip(items.join(QLatin1Char('\n')));
        m_choose->setEnabled(!items.isEmpty());
    }

    QString m_prompt;
    QPushButton* m_choose = nullptr;
    QStringList m_chosen;
};

} // namespace

FileDialogs::~FileDialogs() = default;

FileDialogs& FileDialogs::shared() {
    auto& dialogs = installed();
    if (!dialogs)
        dialogs = std::make_shared<QtFileDialogs>();
    return *dialogs;
}

void FileDialogs::setShared(std::shared_ptr<FileDialogs> dialogs) {
    installed() = std::move(dialogs);
}

void QtFileDialogs::chooseItems(QWidget* parent, const Options& options, Completion completion) {
    const bool foldersOnly = options.allowFolders && !options.allowFiles;
    auto* dialog = new ItemFileDialog(parent);
    dialog->setObjectName(QStringLiteral("fileChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The path the user picked: a link is not swapped for what it points to.
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    dialog->setWindowTitle(options.title);
    dialog->setDirectory(QDir::homePath());
    if (foldersOnly) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (options.allowFiles && options.allowFolders)
        dialog->addChooseButton(options.prompt);
    else
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
    if (!options.message.isEmpty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* message = new QLabel(options.message, dialog);
            message->setObjectName(QStringLiteral("fileChooserMessage"));
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    auto done = std::make_shared<Completion>(std::move(completion));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
        Result answer;
        if (result == QDialog::Accepted)
            answer.paths = dialog->chosen();
        answer.cancelled = answer.paths.isEmpty();
        if (const Completion callback = std::exchange(*done, nullptr))
            callback(answer);
    });
    dialog->open();
}
