#include "engine/OstrevelManager.h"

#include "engine/Crypto.h"
#include "engine/GoogleDriveManager.h"
#include "engine/ItemFolders.h"
#include "engine/OstrevelError.h"
#include "engine/Questions.h"
#include "engine/RecoveryBackupFormat.h"
#include "engine/StorageLayout.h"
#include "platform/base/AppError.h"
#include "platform/base/Background.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderTrees.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/UbiquityContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using RecoveryBackupFormat::BackupFile;

const QString backupSuffix = QStringLiteral(".backup");

// The base name of a backup: its file (or Drive) name with every ".backup" taken out.
QString baseNameOf(const QString& name) {
    QString base = name;
    return base.remove(backupSuffix);
}

// The item's name in the metadata text "<id>:<name>": everything after the id's colon (a name may hold colons).
std::optional<QString> nameFromMetadata(const std::optional<QString>& metadata) {
    if (!metadata)
        return std::nullopt;
    const qsizetype colon = metadata->indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    return metadata->mid(colon + 1);
}

std::optional<QString> idFromMetadata(const std::optional<QString>& metadata) {
    if (!metadata || !metadata->contains(QLatin1Char(':')))
        return std::nullopt;
    return metadata->section(QLatin1Char(':'), 0, 0);
}

// `name` without what would not show as itself (controls, format and direction characters, default-ignorable code
// points, line breaks: whatever the visible form of a path escapes). A name holding them can pass for another one
// ("report\u202Efdp.exe", "ta\u2060x.pdf").
QString visibleText(const QString& name) {
    QString cleaned;
    cleaned.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar unit = name.at(i);
        if (unit.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            if (!VisiblePath::needsEscape(QChar::surrogateToUcs4(unit, name.at(i + 1))))
                cleaned += name.mid(i, 2);
            ++i;
            continue;
        }
        // A lone surrogate is kept: it is written as a visible replacement character, not left out.
        if (unit.isSurrogate() || !VisiblePath::needsEscape(unit.unicode()))
            cleaned += unit;
    }
    return cleaned;
}

// A name from outside made safe to create in the chosen folder: its last path component, visible characters only,
// and no leading dot (a recovered ".bashrc" would be read by the next shell as the user's own). Nothing left
// gives `fallback`, made safe the same way.
QString safeName(const QString& name, const QString& fallback) {
    QString cleaned = visibleText(name.section(QLatin1Char('/'), -1));
    qsizetype dots = 0;
    while (dots < cleaned.size() && cleaned.at(dots) == QLatin1Char('.'))
        ++dots;
    cleaned.remove(0, dots);
    if (cleaned.isEmpty())
        return fallback.isEmpty() ? QStringLiteral("Recovered file") : safeName(fallback, QString());
    return cleaned;
}

// A Drive name as this app gives its uploads, "<item id>.backup": one path step, no control character, not a dot
// file (once what cannot be seen is left out). Other files the listing finds (".bash_profile.backup",
// "notes.backup.txt") are not backups of this app.
bool looksLikeBackupName(const QString& name) {
    if (!name.endsWith(backupSuffix) || name.contains(QLatin1Char('/')))
        return false;
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return false;
    const QString base = visibleText(name.chopped(backupSuffix.size()));
    return !base.isEmpty() && !base.startsWith(QLatin1Char('.'));
}

// "name.ext", "name 2.ext", "name 3.ext", ..., each cut to fit one name: the part before the extension gives way, the
// extension stays while there is room for it. A folder's name has no extension: "Photos 2", "v1.2 2".
QString candidateName(const QString& name, int number, bool isFolder = false) {
    const qsizetype dot = isFolder ? -1 : name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return StorageLayout::shapedName({name, QString(), QString(), false}, number);
    return StorageLayout::shapedName({name.left(dot), name.mid(dot), QString(), false}, number);
}

// Places something under the first free name in `folder`: `place` puts it at the path it is given and returns false
// when that name is taken. Each of `names` is tried in turn when one cannot be used there at all (a file system with
// a shorter limit or other rules for names). Never replaces anything.
QString placeUnderFreeName(const QString& folder, const QStringList& names, bool isFolder,
                           const std::function<bool(const QString&)>& place) {
    std::optional<PlatformError> firstError;
    for (const QString& name : names) {
        try {
            for (int number = 1;; ++number) {
                const QString candidate = candidateName(name, number, isFolder);
                const QString destination = folder + QLatin1Char('/') + candidate;
                // The name has no slash and no leading dot; the check keeps every entry directly in the chosen
                // folder all the same.
                if (candidate.isEmpty() || candidate == QLatin1String(".") || candidate == QLatin1String("..") ||
                    QFileInfo(destination).absolutePath() != folder)
                    throw PlatformError::fromErrno(
                        QStringLiteral("Could not save %1").arg(VisiblePath::quoted(destination)), EINVAL);
                if (place(destination))
                    return destination;
            }
        } catch (const PlatformError& error) {
            if (!firstError)
                firstError = error;
        }
    }
    if (firstError)
        throw *firstError;
    throw PlatformError::fromErrno(QStringLiteral("Could not save into %1").arg(VisiblePath::quoted(folder)), EINVAL);
}

QString commitUnderFreeName(DurableFile& file, const QString& folder, const QStringList& names) {
    return placeUnderFreeName(folder, names, false,
                              [&](const QString& destination) { return file.tryCommitAs(destination); });
}

// A restored folder (synced) moved out of its staging folder under a free name.
QString placeFolderUnderFreeName(const QString& extracted, const QString& folder, const QStringList& names) {
    const QString placed = placeUnderFreeName(folder, names, true, [&](const QString& destination) {
        const int err = Durable::renameNoReplace(extracted, destination);
        if (err == EEXIST || err == ENOTEMPTY)
            return false;
        if (err != 0)
            throw PlatformError::fromErrno(
                QStringLiteral("Could not move the restored folder to %1").arg(VisiblePath::quoted(destination)), err);
        return true;
    });
    Durable::syncDirectory(folder);
    return placed;
}

// A tar header block: the "ustar" magic and a checksum that adds up.
constexpr qsizetype tarBlock = 512;

std::optional<qint64> octalField(const char* field, int size) {
    qint64 value = 0;
    int at = 0;
    while (at < size && field[at] == ' ')
        ++at;
    const int start = at;
    for (; at < size && field[at] >= '0' && field[at] <= '7'; ++at) {
        value = value * 8 + (field[at] - '0');
        if (value > (qint64(1) << 40))
            return std::nullopt;
    }
    if (at == start || (at < size && field[at] != '\0' && field[at] != ' '))
        return std::nullopt;
    return value;
}

bool isTarHeader(const QByteArray& head, qsizetype at) {
    if (head.size() < at + tarBlock)
        return false;
    const char* block = head.constData() + at;
    if (std::memcmp(block + 257, "ustar", 5) != 0)
        return false;
    const auto recorded = octalField(block + 148, 8);
    qint64 sum = 0;
    for (qsizetype i = 0; i < tarBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return recorded && *recorded == sum;
}

QByteArray fieldText(const char* field, qsizetype size) {
    return QByteArray(field, qstrnlen(field, size_t(size)));
}

// Enough of the content's start to tell a folder's archive: a header, a long name of up to two blocks, a header.
constexpr qsizetype archiveHeadSize = 4 * tarBlock;

// Whether the content starting with `head` is the archive of a folder named `name`, as a folder backup holds (the
// format carries no flag): a tar archive whose first member is a folder of exactly that name, its header perhaps
// preceded by GNU tar's record of a long name. A file that is itself an archive has its own name, not its folder's.
bool isFolderArchiveOf(const QByteArray& head, const QString& name) {
    if (!isTarHeader(head, 0))
        return false;
    const char* header = head.constData();
    QByteArray member;
    if (header[156] == 'L') {
        const auto size = octalField(header + 124, 12);
        if (!size || *size <= 0 || *size > 2 * tarBlock || head.size() < tarBlock + *size)
            return false;
        member = fieldText(header + tarBlock, *size);
        const qsizetype next = tarBlock + (*size + tarBlock - 1) / tarBlock * tarBlock;
        if (!isTarHeader(head, next))
            return false;
        header += next;
    } else {
        member = fieldText(header, 100);
        // POSIX ustar keeps the start of a long name in a prefix field.
        if (std::memcmp(header + 257, "ustar\0", 6) == 0) {
            const QByteArray prefix = fieldText(header + 345, 155);
            if (!prefix.isEmpty())
                member = prefix + '/' + member;
        }
    }
    if (header[156] != '5')
        return false;
    while (member.endsWith('/'))
        member.chop(1);
    return !member.isEmpty() && member == QFile::encodeName(name);
}

// What the engine's list knows of an item, by id: a recovery reads it off the GUI thread.
struct KnownItem {
    QString originalName;
    bool isFolder = false;
};
using KnownItems = QHash<QString, KnownItem>;

// One backup to handle.
struct ListedBackup {
    QString path;                           // where it is read
    std::optional<ObjectIdentity> identity; // the file that was listed, when read from a shared folder
    QString listedName;                     // its file or Drive name, for the report
    QString base;                           // baseNameOf(listedName)
    QString fallbackId;                     // names it when nothing else can
    bool nameInClear = false;               // format 1 in the synced folder: its clear metadata names it
    // Not known to be this app's upload: written only when it opens with the master password, never copied.
    bool mustOpen = false;
};

// What became of one backup.
struct Outcome {
    enum class Kind { recovered, copiedUnchanged, failed };
    Kind kind;
    QString path;    // what was written, unless failed
    QString failure; // "<name>: <error>" when failed
};

Outcome failed(const QString& shownName, const QString& message) {
    return {Outcome::Kind::failed, {}, VisiblePath::shown(shownName) + QStringLiteral(": ") + message};
}

void record(RecoveryReport& report, const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::recovered:
        report.recovered << outcome.path;
        break;
    case Outcome::Kind::copiedUnchanged:
        report.copiedUnchanged << outcome.path;
        break;
    case Outcome::Kind::failed:
        report.failures << outcome.failure;
        break;
    }
}

// A run in which nothing was recovered is a failure, whatever was copied.
RecoveryReport finished(RecoveryReport report) {
    if (report.recovered.isEmpty())
        throw OstrevelError::bulkOperationFailed(report.summary());
    return report;
}

// `name`, then the item's id and the fallback, each made safe and followed by `suffix`: the first that can be written
// is used.
QStringList namesFor(const QString& name, const QString& id, const QString& fallbackId, const QString& suffix = {}) {
    QStringList names{safeName(name, id) + suffix};
    for (const QString& other : {id, fallbackId}) {
        const QString candidate = safeName(other, fallbackId) + suffix;
        if (!names.contains(candidate))
            names << candidate;
    }
    return names;
}

// The plaintext archive of a folder, extracted beside the chosen folder's entries in a private staging folder,
// checked and flushed there, then moved to a free name.
QString restoreFolder(const QString& archivePath, const QString& folder, const QStringList& names) {
    ItemFolders::FolderExtraction extraction(folder);
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        throw PlatformError(
            QStringLiteral("Could not read %1: %2").arg(VisiblePath::quoted(archivePath), archive.errorString()));
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const qint64 n = archive.read(buffer.data(), qint64(buffer.size()));
        if (n < 0)
            throw PlatformError(
                QStringLiteral("Could not read %1: %2").arg(VisiblePath::quoted(archivePath), archive.errorString()));
        if (n == 0)
            break;
        extraction.write(buffer.data(), n);
    }
    ::explicit_bzero(buffer.data(), buffer.size());
    const QString extracted = extraction.finish();
    return placeFolderUnderFreeName(extracted, folder, names);
}

// One backup: opened and written under its item's name (a folder restored as a folder); one that cannot be opened
// with this password (another master password, damaged) is copied as it is, as "<name>.backup"; a file that is no
// backup at all is left alone. Everything is read from one descriptor of the file that was listed. The plaintext
// is staged in a private folder inside the chosen one until it is authentic and flushed. Runs off the GUI thread;
// never throws an AppError.
Outcome recoverOne(const ListedBackup& backup, const QString& masterPassword, const QString& folder,
                   const KnownItems& known) {
    QString shownName = candidateName(safeName(backup.base, backup.fallbackId), 1);
    try {
        const BackupFile file(backup.path, backup.identity);
        if (file.kind() == BackupFile::Kind::notBackup) {
            const QString listed = visibleText(backup.listedName);
            return failed(listed.isEmpty() ? shownName : listed, QStringLiteral("not a backup"));
        }
        // The name in clear, else the listed item whose id is the base name.
        QString name = backup.base;
        if (backup.nameInClear) {
            if (const auto fromHeader = nameFromMetadata(file.clearMetadata()))
                name = *fromHeader;
            const auto item = known.constFind(backup.base);
            if (name == backup.base && backup.base.size() > 20 && item != known.cend())
                name = item->originalName;
        }
        shownName = candidateName(safeName(name, backup.fallbackId), 1);

        FolderTrees::StagingFolder staging(folder);
        std::optional<QString> metadata;
        QByteArray head;
        bool opened = true;
        DurableFile staged(staging.path() + QStringLiteral("/recovered"));
        staged.open();
        try {
            metadata = file.decrypt(masterPassword, [&](const char* data, qint64 size) {
                if (head.size() < archiveHeadSize)
                    head.append(data, qMin(size, archiveHeadSize - head.size()));
                staged.write(data, size);
            });
        } catch (const CryptoError&) {
            opened = false;
        } catch (const OstrevelError&) {
            opened = false;
        }

        if (!opened && backup.mustOpen) {
            staged.abort();
            return failed(shownName, QStringLiteral("not a backup of yours (it was not uploaded by this app and does "
                                                    "not open with this master password)"));
        }
        if (!opened) {
            // Never under the item's own name, where it would pass for a damaged copy of the file.
            staged.abort();
            DurableFile copy(staging.path() + QStringLiteral("/copied"));
            copy.open();
            file.read([&](const char* data, qint64 size) { copy.write(data, size); });
            copy.sync();
            const QStringList names = namesFor(name, backup.fallbackId, backup.fallbackId, backupSuffix);
            shownName = candidateName(names.first(), 1);
            return {Outcome::Kind::copiedUnchanged, commitUnderFreeName(copy, folder, names), {}};
        }

        // A file is flushed as it is committed; an archive is only read back, its folder flushed once extracted.
        const QString recordedName = nameFromMetadata(metadata).value_or(name);
        const QString id = idFromMetadata(metadata).value_or(backup.fallbackId);
        const QStringList names = namesFor(recordedName, id, backup.fallbackId);
        shownName = candidateName(names.first(), 1);
        const auto item = known.constFind(id);
        const bool isFolder = item != known.cend() ? item->isFolder : isFolderArchiveOf(head, recordedName);
        ::explicit_bzero(head.data(), size_t(head.size()));
        if (isFolder)
            return {Outcome::Kind::recovered, restoreFolder(staged.temporaryPath(), folder, names), {}};
        return {Outcome::Kind::recovered, commitUnderFreeName(staged, folder, names), {}};
    } catch (const AppError& error) {
        return failed(shownName, error.message());
    }
}

KnownItems knownItems(const QList<ProtectedItem>& items) {
    KnownItems known;
    for (const ProtectedItem& item : items) {
        if (!known.contains(item.id))
            known.insert(item.id, {item.originalName, item.isFolder});
    }
    return known;
}

// The chosen destination folder, or authenticationCancelled.
QCoro::Task<QString> chooseRecoveryFolder() {
    // Named, not temporaries of the awaited call: GCC 12 destroys such a temporary twice.
    const QString title = QStringLiteral("Choose Recovery Location");
    const QString message = QStringLiteral("Select a folder where your recovered files will be saved");
    const QString prompt = QStringLiteral("Recover Files");
    const std::optional<QString> chosen = co_await Questions::shared().chooseFolder(title, message, prompt);
    if (!chosen)
        throw OstrevelError::authenticationCancelled();
    co_return QDir::cleanPath(QFileInfo(*chosen).absoluteFilePath());
}

} // namespace

QCoro::Task<RecoveryReport> OstrevelManager::recoverFromiCloud(QString masterPassword) {
    const auto root = UbiquityContainer::url();
    if (!root)
        throw OstrevelError::iCloudNotAvailable();
    const QString folder = *root + QStringLiteral("/Documents/CobaltWrenBackups");

    const auto list = [folder] {
        QList<std::pair<QString, ObjectIdentity>> kept;
        const UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The folder is made by the first backup: none there yet is no backup yet.
        if (dir.get() < 0 && errno == ENOENT)
            return kept;
        // Regular files only, each noted by its identity: a link in a synced folder could point anywhere on this
        // machine, and what is read later must be the file listed here.
        QStringList names;
        if (dir.get() < 0 || !ItemTree::list(dir.get(), [&](const char* name, mode_t kind) {
                const QString decoded = QFile::decodeName(name);
                if (S_ISREG(kind) && QFileInfo(decoded).suffix() == QLatin1String("backup"))
                    names << decoded;
                return true;
            }))
            throw PlatformError::fromErrno(
                QStringLiteral("Could not list the folder %1").arg(VisiblePath::quoted(folder)), errno);
        names.sort();
        for (const QString& name : std::as_const(names)) {
            if (const auto object = ObjectIdentity::at(dir.get(), QFile::encodeName(name)); object && !object->isFolder)
                kept.append({name, *object});
        }
        return kept;
    };
    const auto backups = co_await offThread(list);
    if (backups.isEmpty())
        throw OstrevelError::itemNotFound();

    const QString stored = co_await m_keychain.retrieveMasterPassword();
    if (masterPassword != stored)
        throw OstrevelError::accessDenied(QStringLiteral("Invalid master password"), ErrorKind::authentication);

    const QString destination = co_await chooseRecoveryFolder();
    const KnownItems known = knownItems(m_protectedItems);
    RecoveryReport report;
    report.folder = destination;
    for (const auto& [fileName, identity] : backups) {
        ListedBackup backup;
        backup.path = folder + QLatin1Char('/') + fileName;
        backup.identity = identity;
        backup.listedName = fileName;
        backup.base = baseNameOf(fileName);
        backup.fallbackId = backup.base.isEmpty() ? fileName : backup.base;
        backup.nameInClear = true;
        const auto recover = [&] { return recoverOne(backup, masterPassword, destination, known); };
        record(report, co_await offThread(recover));
    }
    co_return finished(std::move(report));
}

QCoro::Task<RecoveryReport> OstrevelManager::recoverFromGoogleDrive(QString masterPassword) {
    auto& drive = GoogleDriveManager::shared();
    const QList<GDriveFile> files = co_await drive.listBackups();
    if (files.isEmpty())
        throw OstrevelError::itemNotFound();
    const QString destination = co_await chooseRecoveryFolder();

    const KnownItems known = knownItems(m_protectedItems);
    RecoveryReport report;
    report.folder = destination;
    for (const GDriveFile& file : files) {
        const QString base = baseNameOf(file.name);
        if (!looksLikeBackupName(file.name)) {
            const QString listed = visibleText(file.name);
            record(report, failed(listed.isEmpty() ? file.id : listed, QStringLiteral("not a backup")));
            continue;
        }
        // Downloads wait, encrypted, in a private folder inside the chosen one. A download that fails is that
        // backup's failure: the others are still tried.
        std::shared_ptr<FolderTrees::StagingFolder> staging;
        QString downloaded;
        try {
            const auto makeStaging = [&] { return std::make_shared<FolderTrees::StagingFolder>(destination); };
            staging = co_await offThread(makeStaging);
            downloaded = staging->path() + QStringLiteral("/download.backup");
            co_await drive.downloadBackupToFile(file.id, downloaded);
        } catch (const AppError& error) {
            record(report, failed(candidateName(safeName(base, file.id), 1), error.message()));
            continue;
        }
        ListedBackup backup;
        backup.path = downloaded;
        backup.listedName = file.name;
        backup.base = base;
        backup.fallbackId = file.id;
        backup.mustOpen = !file.uploadedByApp;
        const auto recover = [&] { return recoverOne(backup, masterPassword, destination, known); };
        record(report, co_await offThread(recover));
    }
    co_return finished(std::move(report));
}
