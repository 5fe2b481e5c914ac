#include "platform/FileManagerIntegration.h"

#include "platform/AppError.h"
#include "platform/Background.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

// The entries' sources are compiled into this static library; the linker keeps them only when they are named.
static void loadFileManagerResources() {
    Q_INIT_RESOURCE(filemanager);
}

namespace {

struct Word {
    const char* word;
    const char* title;
};
constexpr Word kWords[] = {{"protect", "Protect"}, {"unlock", "Unlock"}, {"lock", "Lock"}, {"shred", "Shred"}};

const QString kNautilus = QStringLiteral("Nautilus");
const QString kDolphin = QStringLiteral("Dolphin");
const QString kNemo = QStringLiteral("Nemo");

QByteArray resource(const QString& name) {
    static const bool loaded = [] {
        loadFileManagerResources();
        return true;
    }();
    Q_UNUSED(loaded);
    QFile file(QStringLiteral(":/filemanager/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("The file-manager entry \"%1\" is missing from the application").arg(name));
    return file.readAll();
}

// A word for sh: in single quotes, a quote inside written as '\''.
QByteArray shellQuoted(const QString& path) {
    return "'" + path.toUtf8().replace("'", "'\\''") + "'";
}

// An argument of a desktop entry's Exec line (Dolphin, and Nemo's likewise): in double quotes. The characters that
// would need escapes there are read differently by different readers, and "%" starts a field code: refused.
QByteArray execQuoted(const QString& path) {
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\') ||
            c == QLatin1Char('%') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            throw PlatformError(
                QStringLiteral("The path of Cobaltwren's data folder has characters that a file-manager entry "
                               "cannot carry (\", `, $, \\, % or a line break): %1")
                    .arg(path));
    }
    return "\"" + path.toUtf8() + "\"";
}

QByteArray fill(QByteArray text, const QByteArray& helper, const Word* word) {
    text.replace("@HELPER@", helper);
    if (word) {
        text.replace("@WORD@", word->word);
        text.replace("@TITLE@", word->title);
    }
    return text;
}

struct Entry {
    QString path;
    QByteArray content;
    mode_t mode;
};

QList<Entry> entriesOf(const FileManagerIntegration::FileManager& manager) {
    const QString helper = FileManagerIntegration::helperPath();
    QList<Entry> entries;
    if (manager.name == kNautilus) {
        const QByteArray source = resource(QStringLiteral("nautilus-script"));
        for (const Word& word : kWords)
            entries.append({manager.folder + QLatin1Char('/') + QLatin1String(word.title),
                            fill(source, shellQuoted(helper), &word), 0755});
    } else if (manager.name == kDolphin) {
        // Service menus outside the system folders run only when executable.
        entries.append({manager.folder + QStringLiteral("/cobaltwren.desktop"),
                        fill(resource(QStringLiteral("cobaltwren-servicemenu.desktop")), execQuoted(helper), nullptr),
                        0755});
    } else if (manager.name == kNemo) {
        const QByteArray source = resource(QStringLiteral("nemo.nemo_action"));
        for (const Word& word : kWords)
            entries.append({manager.folder + QStringLiteral("/cobaltwren-%1.nemo_action").arg(QLatin1String(word.word)),
                            fill(source, execQuoted(helper), &word), 0644});
    }
    return entries;
}

// Writes the file unless something stands at its name (then, or when one appears meanwhile, it is left alone).
void writeIfAbsent(const Entry& entry, QStringList& written) {
    if (PlatformPaths::existsNoFollow(entry.path))
        return;
    const QString folder = QFileInfo(entry.path).path();
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("The folder could not be created"));
    DurableFile file(entry.path, entry.mode);
    file.open();
    file.write(entry.content);
    if (file.tryCommitAs(entry.path))
        written.append(entry.path);
}

} // namespace

QString FileManagerIntegration::helperPath() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/filemanager/cobaltwren-request");
}

QList<FileManagerIntegration::FileManager> FileManagerIntegration::fileManagers() {
    const QString data = PlatformPaths::applicationSupportDirectory();
    QStringList nautilus;
    QStringList nemo;
    for (const Word& word : kWords) {
        nautilus << QLatin1String(word.title);
        nemo << QStringLiteral("cobaltwren-%1.nemo_action").arg(QLatin1String(word.word));
    }
    return {
        {kNautilus, QStringLiteral("nautilus"), data + QStringLiteral("/nautilus/scripts/Cobaltwren"), nautilus},
        {kDolphin,
         QStringLiteral("dolphin"),
         data + QStringLiteral("/kio/servicemenus"),
         {QStringLiteral("cobaltwren.desktop")}},
        {kNemo, QStringLiteral("nemo"), data + QStringLiteral("/nemo/actions"), nemo},
    };
}

FileManagerIntegration::Report FileManagerIntegration::install() {
    Report report;
    QList<FileManager> present;
    for (const FileManager& manager : fileManagers()) {
        if (!QStandardPaths::findExecutable(manager.executable).isEmpty()) {
            present.append(manager);
            report.present.append(manager.name);
        }
    }
    if (present.isEmpty())
        return report;

    // Without the helper every entry would be dead: each present file manager counts as failed.
    try {
        writeIfAbsent({helperPath(), resource(QStringLiteral("cobaltwren-request")), 0755}, report.written);
    } catch (const AppError& error) {
        for (const FileManager& manager : present)
            report.failures.append({manager.name, QFileInfo(helperPath()).path(), error.message()});
        return report;
    }
    for (const FileManager& manager : present) {
        try {
            for (const Entry& entry : entriesOf(manager))
                writeIfAbsent(entry, report.written);
        } catch (const AppError& error) {
            report.failures.append({manager.name, manager.folder, error.message()});
        }
    }
    return report;
}

QCoro::Task<FileManagerIntegration::Report> FileManagerIntegration::installInBackground() {
    co_return co_await offThread([] { return install(); });
}
