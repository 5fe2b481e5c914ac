#include "app/FileManagerIntegration.h"

#include "app/RequestToken.h"
#include "platform/base/AppError.h"
#include "platform/base/Background.h"
#include "platform/fs/DurableFile.h"
#include "platform/launch/LoginItemService.h"
#include "platform/store/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <functional>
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

QByteArray fill(QByteArray text, const QByteArray& helper, const Word* word, int version) {
    text.replace("@HELPER@", helper);
    text.replace("@VERSION@", QByteArray::number(version));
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
    int version;
    // Byte for byte what each earlier version wrote, with this application's own helper: such a file is ours and out
    // of date. Any other content, an edited line included, is not replaced.
    QList<QByteArray> older;
    // For a file of the current version that is not `content`: whether it is ours as written, and out of date for
    // what this build puts in (the helper's program). Unset: no such file is ours to replace.
    std::function<bool(const QByteArray&)> outdatedOfOurs;
    // The file manager whose menu entry this is; empty for the helper.
    QString fileManager;
};

// A menu entry of `source` for `word` (none for Dolphin's one file), the helper quoted as the entry needs it. The
// first version had no version line and a content of its own; the second and the third wrote `thirdSource`, the
// fourth `fourthSource`, the fifth `fifthSource`.
Entry menuEntry(const QString& path, const QString& source, const QString& thirdSource, const QString& fourthSource,
                const QString& fifthSource, const QByteArray& helper, const Word* word, mode_t mode) {
    const QByteArray third = resource(QStringLiteral("earlier/") + thirdSource);
    return {path,
            fill(resource(source), helper, word, FileManagerIntegration::entryVersion),
            mode,
            FileManagerIntegration::entryVersion,
            {fill(resource(QStringLiteral("earlier/") + source), helper, word, 1), fill(third, helper, word, 2),
             fill(third, helper, word, 3), fill(resource(QStringLiteral("earlier/") + fourthSource), helper, word, 4),
             fill(resource(QStringLiteral("earlier/") + fifthSource), helper, word, 5)},
            {},
            {}};
}

QList<Entry> entriesOf(const FileManagerIntegration::FileManager& manager) {
    const QString helper = FileManagerIntegration::helperPath();
    QList<Entry> entries;
    if (manager.name == kNautilus) {
        for (const Word& word : kWords)
            entries.append(menuEntry(manager.folder + QLatin1Char('/') + QLatin1String(word.title),
                                     QStringLiteral("nautilus-script"), QStringLiteral("nautilus-script-3"),
                                     QStringLiteral("nautilus-script-4"), QStringLiteral("nautilus-script-5"),
                                     shellQuoted(helper), &word, 0755));
    } else if (manager.name == kDolphin) {
        // Service menus outside the system folders run only when executable.
        entries.append(menuEntry(
            manager.folder + QStringLiteral("/cobaltwren.desktop"), QStringLiteral("cobaltwren-servicemenu.desktop"),
            QStringLiteral("cobaltwren-servicemenu-3.desktop"), QStringLiteral("cobaltwren-servicemenu-4.desktop"),
            QStringLiteral("cobaltwren-servicemenu-5.desktop"), execQuoted(helper), nullptr, 0755));
    } else if (manager.name == kNemo) {
        for (const Word& word : kWords)
            entries.append(
                menuEntry(manager.folder + QStringLiteral("/cobaltwren-%1.nemo_action").arg(QLatin1String(word.word)),
                          QStringLiteral("nemo.nemo_action"), QStringLiteral("nemo-3.nemo_action"),
                          QStringLiteral("nemo-4.nemo_action"), QStringLiteral("nemo-5.nemo_action"),
                          execQuoted(helper), &word, 0644));
    }
    for (Entry& entry : entries)
        entry.fileManager = manager.name;
    return entries;
}

// Our files are small: anything larger is not one of them, and is not read whole.
constexpr qint64 kLargestEntry = 64 * 1024;
// The user's mimeapps.list may list many types; larger than this it is left alone.
constexpr qint64 kLargestMimeApps = 1024 * 1024;

// The content of the regular file at `path` (a link is not followed, unless `followLink`), or nothing when there is
// none or it is not a regular file of at most `largest` bytes.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 largest = kLargestEntry, bool followLink = false) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= largest) {
        QByteArray data(qsizetype(largest) + 1, Qt::Uninitialized);
        qsizetype total = 0;
        while (total < data.size()) {
            const ssize_t got = ::read(fd, data.data() + total, size_t(data.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
        if (total <= largest) {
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

// Puts `content` in place of `seen`, the file at `path` read a moment ago, unless the file has changed since (then it
// is left as it now is). True when replaced.
bool replaceUnchanged(const QString& path, mode_t mode, const QByteArray& content, const QByteArray& seen,
                      qint64 largest = kLargestEntry) {
    DurableFile file(path, mode);
    file.open();
    file.write(content);
    file.sync();
    if (Durable::tryExchange(file.temporaryPath(), path)) {
        // The old file now stands under the temporary name, which goes with `file`. Had it changed after it was
        // read, it goes back.
        if (readSmallFile(file.temporaryPath(), largest) != seen) {
            Durable::exchange(file.temporaryPath(), path);
            return false;
        }
        return true;
    }
    // A file system that cannot swap names: one more look right before the rename.
    if (readSmallFile(path, largest) != seen)
        return false;
    file.commit();
    return true;
}

bool replaceOlder(const Entry& entry, const QByteArray& seen) {
    return replaceUnchanged(entry.path, entry.mode, entry.content, seen);
}

// The version of ours that `content` is, for the file `entry`: as written by this version or an earlier one, or by
// the version its line names (a file of ours changed by hand). Nothing for a file that is not ours.
std::optional<int> versionOfOurs(const Entry& entry, const QByteArray& content) {
    if (content == entry.content)
        return entry.version;
    if (const qsizetype index = entry.older.indexOf(content); index >= 0)
        return int(index) + 1;
    return versionOf(content);
}

// Writes the file where nothing stands at its name, or in place of an older one of ours as it was written; an older
// one of ours changed by hand is kept and reported, and anything else there (the user's own file, an empty one, a
// link, a folder) is left alone. A menu entry is written only where `helperOnDisk` (the version of the helper there)
// takes what it passes; else it is held back, and whatever stands at its name stays.
void writeEntry(const Entry& entry, FileManagerIntegration::Report& report,
                std::optional<int> helperOnDisk = std::nullopt) {
    const bool refused =
        helperOnDisk && FileManagerIntegration::helperVersionFor(entry.fileManager, entry.version) > *helperOnDisk;
    if (PlatformPaths::existsNoFollow(entry.path)) {
        const auto content = readSmallFile(entry.path);
        if (!content || *content == entry.content)
            return;
        if (entry.older.contains(*content) || (entry.outdatedOfOurs && entry.outdatedOfOurs(*content))) {
            if (refused) {
                report.heldBack.append(entry.path);
                return;
            }
            if (replaceOlder(entry, *content)) {
                report.written.append(entry.path);
                report.replaced.append(entry.path);
            }
            return;
        }
        if (const auto version = versionOf(*content); version && *version < entry.version)
            report.kept.append(entry.path);
        return;
    }
    if (refused) {
        report.heldBack.append(entry.path);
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

// The running program: its path, absolute and on one line (an entry's line holds it).
QString thisProgram() {
    const QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty() || !QDir::isAbsolutePath(program))
        throw PlatformError(QStringLiteral("The program's location is unknown"));
    if (program.contains(QLatin1Char('\n')) || program.contains(QLatin1Char('\r')))
        throw PlatformError(QStringLiteral("The program's path contains a line break, which a desktop entry cannot "
                                           "hold"));
    return program;
}

// Whether `program` (a path, or a name looked for on PATH) is a file this user may run.
bool isRunnable(const QString& program) {
    const QString path = QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

// The path in a word that shellQuoted() made, or nothing when the word is not one it makes.
std::optional<QString> shellUnquoted(const QByteArray& word) {
    if (word.size() < 2 || !word.startsWith('\'') || !word.endsWith('\''))
        return std::nullopt;
    const QString path = QString::fromUtf8(QByteArray(word.mid(1, word.size() - 2)).replace("'\\''", "'"));
    if (shellQuoted(path) != word)
        return std::nullopt;
    return path;
}

Entry helperEntry() {
    const QString name = QStringLiteral("cobaltwren-request");
    const int version = FileManagerIntegration::helperVersion;
    const QByteArray current = fill(resource(name), QByteArray(), nullptr, version);
    const QByteArray third = fill(resource(QStringLiteral("earlier/cobaltwren-request-3")), QByteArray(), nullptr, 3)
                                 .replace("@TOKEN@", shellQuoted(RequestToken::path()));
    const QByteArray fourth = fill(resource(QStringLiteral("earlier/cobaltwren-request-4")), QByteArray(), nullptr, 4);
    const QByteArray fifth = fill(resource(QStringLiteral("earlier/cobaltwren-request-5")), QByteArray(), nullptr, 5);
    const QByteArray sixth = fill(resource(QStringLiteral("earlier/cobaltwren-request-6")), QByteArray(), nullptr, 6);
    // A helper of this version, the fourth, the fifth or the sixth as written names the program of the build that
    // wrote it. The fourth and the fifth are out of date whatever they name (they refuse what the menu entries now
    // pass), and so is the sixth (it leaves Cobaltwren in the folder the file manager shows); one of this version
    // once that program cannot run any more (a build that is gone), when every menu entry would fail.
    const auto outdated = [current, fourth, fifth, sixth](const QByteArray& content) {
        const QByteArray key = "\nprogram=";
        const qsizetype start = content.indexOf(key);
        const qsizetype end = start < 0 ? -1 : content.indexOf('\n', start + key.size());
        if (end < 0)
            return false;
        const QByteArray word = content.mid(start + key.size(), end - start - key.size());
        const auto program = shellUnquoted(word);
        if (!program)
            return false;
        if (QByteArray(fourth).replace("@PROGRAM@", word) == content ||
            QByteArray(fifth).replace("@PROGRAM@", word) == content ||
            QByteArray(sixth).replace("@PROGRAM@", word) == content)
            return true;
        return QByteArray(current).replace("@PROGRAM@", word) == content && !isRunnable(*program);
    };
    return {FileManagerIntegration::helperPath(),
            QByteArray(current).replace("@PROGRAM@", shellQuoted(thisProgram())),
            0755,
            version,
            {fill(resource(QStringLiteral("earlier/") + name), QByteArray(), nullptr, 1),
             fill(resource(QStringLiteral("earlier/cobaltwren-request-2")), QByteArray(), nullptr, 2), third},
            outdated,
            {}};
}

// Writes `content` at `path` unless something stands there. True when written.
bool writeNew(const QString& path, const QByteArray& content, mode_t mode) {
    if (PlatformPaths::existsNoFollow(path))
        return false;
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw PlatformError(QStringLiteral("The folder could not be created"));
    DurableFile file(path, mode);
    file.open();
    file.write(content);
    return file.tryCommitAs(path);
}

// The running program as the first word of an Exec line. A path of plain characters goes in bare: xdg-open without a
// detected desktop takes the line's first word as the program and reads no quotes.
QByteArray execProgram() {
    const QString program = thisProgram();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:=@-]+$"));
    if (plain.match(program).hasMatch())
        return program.toUtf8();
    return LoginItemService::escapeValue(LoginItemService::execLine({program})).toUtf8();
}

const QByteArray kSchemeKey = "x-scheme-handler/cobaltwren";

// `mimeApps` with our handler as the default of cobaltwren: links, or nothing when [Default Applications] names one
// already (ours or another the user chose).
std::optional<QByteArray> withDefaultHandler(const QByteArray& mimeApps) {
    const QByteArray entry = kSchemeKey + "=" + FileManagerIntegration::desktopEntryName().toUtf8();
    QList<QByteArray> lines;
    if (!mimeApps.isEmpty())
        lines = mimeApps.split('\n');
    if (mimeApps.endsWith('\n'))
        lines.removeLast();
    bool inDefaults = false;
    bool inFirstDefaults = false;
    qsizetype insertAt = -1; // after the last key of the first [Default Applications] group
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[')) {
            inDefaults = line == "[Default Applications]";
            inFirstDefaults = inDefaults && insertAt < 0;
            if (inFirstDefaults)
                insertAt = i + 1;
            continue;
        }
        if (!inDefaults || line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == kSchemeKey)
            return std::nullopt;
        if (inFirstDefaults)
            insertAt = i + 1;
    }
    if (insertAt >= 0) {
        lines.insert(insertAt, entry);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append("[Default Applications]");
        lines.append(entry);
    }
    return lines.join('\n') + '\n';
}

// Our desktop entry with `exec` as the program of its Exec line.
QByteArray desktopEntryFor(const QByteArray& exec) {
    return QByteArray(resource(QStringLiteral("cobaltwren.desktop")))
        .replace("\nExec=cobaltwren ", "\nExec=" + exec + " ");
}

// The Exec line of a desktop entry's main group, as written; nothing when there is none.
std::optional<QByteArray> execLineOf(const QByteArray& entry) {
    bool inMain = false;
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith('[')) {
            if (inMain)
                break;
            inMain = line == "[Desktop Entry]";
        } else if (inMain && line.startsWith("Exec=")) {
            return line.mid(5);
        }
    }
    return std::nullopt;
}

// Whether a desktop entry is one the application wrote: it carries our key, or it is byte for byte what earlier
// versions wrote (the same lines without the key) for some program.
bool isOurDesktopEntry(const QByteArray& entry) {
    if (entry.split('\n').contains(QByteArray(FileManagerIntegration::writtenKey)))
        return true;
    const auto exec = execLineOf(entry);
    return exec && exec->endsWith(" %u") && desktopEntryFor(exec->chopped(3)) == entry;
}

// The program a desktop entry's Exec line runs; nothing when the line cannot be read.
std::optional<QString> programOf(const QByteArray& entry) {
    const auto exec = execLineOf(entry);
    if (!exec)
        return std::nullopt;
    const auto arguments = LoginItemService::parseExecLine(LoginItemService::unescapeValue(QString::fromUtf8(*exec)));
    if (!arguments || arguments->isEmpty())
        return std::nullopt;
    return arguments->first();
}

bool isThisProgram(const QString& program) {
    const QString path = QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
    const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(thisProgram()).canonicalFilePath();
}

// Our desktop entry: written where none is, and written again for this program where ours names one that cannot run
// (a build that is gone). One the user wrote is left as it is; when it sends the links to another program, the
// report says so.
void writeDesktopEntry(FileManagerIntegration::Report& report) {
    const QString path = FileManagerIntegration::desktopEntryPath();
    const QByteArray entry = desktopEntryFor(execProgram()) + FileManagerIntegration::writtenKey + '\n';
    if (writeNew(path, entry, 0644))
        return;
    const auto seen = readSmallFile(path);
    if (!seen)
        return;
    const auto program = programOf(*seen);
    if (isOurDesktopEntry(*seen)) {
        if (!program || !isRunnable(*program)) {
            if (replaceUnchanged(path, 0644, entry, *seen)) {
                report.written.append(path);
                report.replaced.append(path);
            }
        }
        return;
    }
    if (!program || !isThisProgram(*program)) {
        report.linkHandler = path;
        report.linkProgram = program.value_or(QString());
    }
}

// The desktop's handler of cobaltwren: links, which other programs send: our desktop entry (writeDesktopEntry), and
// the default for the links in the user's mimeapps.list where it names none. Another default the user set and a
// mimeapps.list that is a link or not a plain file are left as they are.
void registerLinkHandler(FileManagerIntegration::Report& report) {
    writeDesktopEntry(report);

    const QString mimeApps = FileManagerIntegration::mimeAppsPath();
    if (!PlatformPaths::existsNoFollow(mimeApps)) {
        if (writeNew(mimeApps, *withDefaultHandler(QByteArray()), 0644))
            return;
    }
    const auto seen = readSmallFile(mimeApps, kLargestMimeApps);
    if (!seen)
        return;
    const auto updated = withDefaultHandler(*seen);
    if (!updated)
        return;
    struct stat st {};
    if (!PlatformPaths::lstatPath(mimeApps, st))
        return;
    replaceUnchanged(mimeApps, st.st_mode & 07777, *updated, *seen, kLargestMimeApps);
}

} // namespace

int FileManagerIntegration::helperVersionFor(const QString& fileManager, int entryVersion) {
    // The first three pass WORD PATH, which every helper takes; the fourth the options, first taken by the fifth
    // helper; the fifth Nautilus scripts a path on standard input, first taken by the sixth.
    if (entryVersion <= 3)
        return 1;
    return entryVersion >= 5 && fileManager == kNautilus ? 6 : 5;
}

QString FileManagerIntegration::helperPath() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/filemanager/cobaltwren-request");
}

QString FileManagerIntegration::desktopEntryName() {
    return QStringLiteral("cobaltwren.desktop");
}

QString FileManagerIntegration::desktopEntryPath() {
    return PlatformPaths::applicationSupportDirectory() + QStringLiteral("/applications/") + desktopEntryName();
}

QString FileManagerIntegration::mimeAppsPath() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) +
           QStringLiteral("/mimeapps.list");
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
    // Nothing reads the token any more: a link carrying it is asked about like any other.
    RequestToken::removeLeftOver();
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
    // The helper that the entries will run, as it now stands (kept where it was changed by hand): a file without our
    // line takes what the first helper took. A link there (the user's) is what the file managers run through: the file
    // it leads to is read, only read.
    const auto helperContent = readSmallFile(helperPath(), kLargestEntry, true);
    const int helperOnDisk = helperContent ? versionOf(*helperContent).value_or(1) : 1;
    for (const FileManager& manager : present) {
        try {
            const QList<Entry> entries = entriesOf(manager);
            bool working = true;
            for (const Entry& entry : entries) {
                writeEntry(entry, report, helperOnDisk);
                // What stands there now: held back and missing, or ours and refused by the helper, it cannot work.
                const auto content = readSmallFile(entry.path);
                const auto version = content ? versionOfOurs(entry, *content) : std::nullopt;
                if ((!content && report.heldBack.contains(entry.path)) ||
                    (version && helperVersionFor(manager.name, *version) > helperOnDisk))
                    working = false;
            }
            if (!working)
                report.notWorking.append(manager.name);
            const auto any = [&entries](const QStringList& paths) {
                return std::any_of(entries.cbegin(), entries.cend(),
                                   [&paths](const Entry& entry) { return paths.contains(entry.path); });
            };
            if (any(report.heldBack))
                report.heldBackIn.append(manager.name);
            if (any(report.written))
                report.writtenIn.append(manager.name);
        } catch (const AppError& error) {
            report.failures.append({manager.name, manager.folder, error.message()});
        }
    }
    // The handler of the links that other programs send.
    try {
        registerLinkHandler(report);
    } catch (const AppError& error) {
        for (const FileManager& manager : present) {
            const bool failed =
                std::any_of(report.failures.cbegin(), report.failures.cend(),
                            [&](const Failure& failure) { return failure.fileManager == manager.name; });
            if (!failed)
                report.failures.append({manager.name, QFileInfo(desktopEntryPath()).path(), error.message()});
        }
    }
    return report;
}

QCoro::Task<FileManagerIntegration::Report> FileManagerIntegration::installInBackground() {
    co_return co_await offThread([] { return install(); });
}
