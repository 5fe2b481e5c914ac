#include "platform/FileManagerIntegration.h"

#include "platform/AppError.h"
#include "platform/Background.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    text.replace("@VERSION@", QByteArray::number(FileManagerIntegration::entryVersion));
    if (word) {
        text.replace("@WORD@", word->word);
        text.replace("@TITLE@", word->title);
    }
    return text;
}

// What the first entries (before the version line) held, with any helper path: such a file is ours and out of date.
QRegularExpression earlierContent(const QString& source, const Word* word) {
    QString pattern = QRegularExpression::escape(QString::fromUtf8(resource(QStringLiteral("earlier/") + source)));
    pattern.replace(QRegularExpression::escape(QStringLiteral("@HELPER@")), QStringLiteral("[^\\n]+"));
    if (word) {
        pattern.replace(QRegularExpression::escape(QStringLiteral("@WORD@")), QLatin1String(word->word));
        pattern.replace(QRegularExpression::escape(QStringLiteral("@TITLE@")), QLatin1String(word->title));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern), QRegularExpression::DontCaptureOption);
}

struct Entry {
    QString path;
    QByteArray content;
    mode_t mode;
    QRegularExpression earlier;
};

QList<Entry> entriesOf(const FileManagerIntegration::FileManager& manager) {
    const QString helper = FileManagerIntegration::helperPath();
    QList<Entry> entries;
    if (manager.name == kNautilus) {
        const QString name = QStringLiteral("nautilus-script");
        const QByteArray source = resource(name);
        for (const Word& word : kWords)
            entries.append({manager.folder + QLatin1Char('/') + QLatin1String(word.title),
                            fill(source, shellQuoted(helper), &word), 0755, earlierContent(name, &word)});
    } else if (manager.name == kDolphin) {
        // Service menus outside the system folders run only when executable.
        const QString name = QStringLiteral("cobaltwren-servicemenu.desktop");
        entries.append({manager.folder + QStringLiteral("/cobaltwren.desktop"),
                        fill(resource(name), execQuoted(helper), nullptr), 0755, earlierContent(name, nullptr)});
    } else if (manager.name == kNemo) {
        const QString name = QStringLiteral("nemo.nemo_action");
        const QByteArray source = resource(name);
        for (const Word& word : kWords)
            entries.append({manager.folder + QStringLiteral("/cobaltwren-%1.nemo_action").arg(QLatin1String(word.word)),
                            fill(source, execQuoted(helper), &word), 0644, earlierContent(name, &word)});
    }
    return entries;
}

// Our files are small: anything larger is not one of them, and is not read whole.
constexpr qint64 kLargestEntry = 64 * 1024;

// The content of the regular file at `path` (a link is not followed), or nothing when there is none or it is not a
// small regular file.
std::optional<QByteArray> readSmallFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestEntry) {
        QByteArray data(qsizetype(kLargestEntry) + 1, Qt::Uninitialized);
        qsizetype total = 0;
        while (total < data.size()) {
            const ssize_t got = ::read(fd, data.data() + total, size_t(data.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
        if (total <= kLargestEntry) {
            data.truncate(total);
            content = data;
        }
    }
    ::close(fd);
    return content;
}

// The version on our line among a file's first lines, or nothing when the line is not there.
std::optional<int> versionOf(const QByteArray& content) {
    static const QRegularExpression line(QStringLiteral("^# cobaltwren-entry-version: ([0-9]{1,6})$"),
                                         QRegularExpression::MultilineOption);
    const QString head = QString::fromUtf8(content.left(1024)).section(QLatin1Char('\n'), 0, 3);
    const auto match = line.match(head);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// An older file of ours, to be replaced: our line with a lower version, or the first entries' exact content.
bool isOlderOfOurs(const QByteArray& content, const Entry& entry) {
    if (const auto version = versionOf(content))
        return *version < FileManagerIntegration::entryVersion;
    return entry.earlier.match(QString::fromUtf8(content)).hasMatch();
}

// Puts the current file in place of `seen`, the older one of ours read a moment ago, unless the file has changed
// since (then it is left as it now is). True when replaced.
bool replaceOlder(const Entry& entry, const QByteArray& seen) {
    DurableFile file(entry.path, entry.mode);
    file.open();
    file.write(entry.content);
    file.sync();
    if (Durable::tryExchange(file.temporaryPath(), entry.path)) {
        // The old file now stands under the temporary name, which goes with `file`. Had it changed after it was
        // read, it goes back.
        if (readSmallFile(file.temporaryPath()) != seen) {
            Durable::exchange(file.temporaryPath(), entry.path);
            return false;
        }
        return true;
    }
    // A file system that cannot swap names: one more look right before the rename.
    if (readSmallFile(entry.path) != seen)
        return false;
    file.commit();
    return true;
}

// Writes the file where nothing stands at its name, or in place of an older one of ours; anything else there (the
// user's own file, an empty one, a link, a folder) is left alone.
void writeEntry(const Entry& entry, FileManagerIntegration::Report& report) {
    if (PlatformPaths::existsNoFollow(entry.path)) {
        const auto content = readSmallFile(entry.path);
        if (!content || !isOlderOfOurs(*content, entry))
            return;
        if (replaceOlder(entry, *content)) {
            report.written.append(entry.path);
            report.replaced.append(entry.path);
        }
        return;
    }
    const QString folder = QFileInfo(entry.path).path();
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("The folder could not be created"));
    DurableFile file(entry.path, entry.mode);
    file.open();
    file.write(entry.content);
    if (file.tryCommitAs(entry.path))
        report.written.append(entry.path);
}

Entry helperEntry() {
    const QString name = QStringLiteral("cobaltwren-request");
    return {FileManagerIntegration::helperPath(), fill(resource(name), QByteArray(), nullptr), 0755,
            earlierContent(name, nullptr)};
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
        writeEntry(helperEntry(), report);
    } catch (const AppError& error) {
        for (const FileManager& manager : present)
            report.failures.append({manager.name, QFileInfo(helperPath()).path(), error.message()});
        return report;
    }
    for (const FileManager& manager : present) {
        try {
            for (const Entry& entry : entriesOf(manager))
                writeEntry(entry, report);
        } catch (const AppError& error) {
            report.failures.append({manager.name, manager.folder, error.message()});
        }
    }
    return report;
}

QCoro::Task<FileManagerIntegration::Report> FileManagerIntegration::installInBackground() {
    co_return co_await offThread([] { return install(); });
}
