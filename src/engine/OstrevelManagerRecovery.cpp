#include "engine/OstrevelManager.h"

#include "engine/GoogleDriveManager.h"
#include "engine/OstrevelError.h"
#include "engine/RecoveryBackupFormat.h"
#include "platform/AppError.h"
#include "platform/Background.h"
#include "platform/Crypto.h"
#include "platform/DurableFile.h"
#include "platform/FileDialogs.h"
#include "platform/FolderArchive.h"
#include "platform/OneShot.h"
#include "platform/UbiquityContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString backupSuffix = QStringLiteral(".backup");

// The base name of a backup: its file (or Drive) name with every ".backup" taken out.
QString baseNameOf(const QString& name) {
    QString base = name;
    return base.remove(backupSuffix);
}

// The second colon-separated part of the metadata text, when there are at least two.
std::optional<QString> nameFromMetadata(const std::optional<QString>& metadata) {
    if (!metadata)
        return std::nullopt;
    const QStringList parts = metadata->split(QLatin1Char(':'));
    if (parts.size() < 2)
        return std::nullopt;
    return parts.at(1);
}

std::optional<QString> idFromMetadata(const std::optional<QString>& metadata) {
    if (!metadata || !metadata->contains(QLatin1Char(':')))
        return std::nullopt;
    return metadata->section(QLatin1Char(':'), 0, 0);
}

// A name from outside made safe to create in the chosen folder: its last path component, without NUL and control
// characters; nothing usable ("", ".", "..") gives `fallback`, made safe the same way.
QString safeName(const QString& name, const QString& fallback) {
    QString cleaned;
    for (const QChar c : name.section(QLatin1Char('/'), -1)) {
        if (c.category() != QChar::Other_Control)
            cleaned += c;
    }
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return fallback.isEmpty() ? QStringLiteral("Recovered file") : safeName(fallback, QString());
    return cleaned;
}

// One name in a folder: 255 bytes on Linux file systems (NAME_MAX).
constexpr qsizetype maximumNameBytes = 255;

qsizetype utf8Size(QStringView text) {
    return text.toUtf8().size();
}

// The longest start of `text` that takes at most `budget` bytes in UTF-8. It is cut between characters as the user
// sees them, or, when the first of those is already too long, between code points; never inside one.
QString cutToBytes(const QString& text, qsizetype budget) {
    if (utf8Size(text) <= budget)
        return text;
    qsizetype kept = 0;
    qsizetype bytes = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        bytes += utf8Size(QStringView(text).mid(kept, at - kept));
        if (bytes > budget)
            break;
        kept = at;
    }
    if (kept == 0) {
        bytes = 0;
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype next = at + (text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1);
            bytes += utf8Size(QStringView(text).mid(at, next - at));
            if (bytes > budget)
                break;
            kept = at = next;
        }
    }
    return text.left(kept);
}

// "name.ext", "name 2.ext", "name 3.ext", ..., each cut to fit one name: the part before the extension gives way, the
// extension stays while there is room for it.
QString candidateName(const QString& name, int number) {
    const QString suffix = number == 1 ? QString() : QStringLiteral(" %1").arg(number);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot);
        const QString stem = cutToBytes(name.left(dot), maximumNameBytes - utf8Size(suffix) - utf8Size(extension));
        if (!stem.isEmpty())
            return stem + suffix + extension;
    }
    return cutToBytes(name, maximumNameBytes - utf8Size(suffix)) + suffix;
}

// Commits a synced file under the first free name in `folder`, trying each of `names` in turn when one cannot be
// written there at all (a file system with a shorter limit or other rules for names). Never replaces anything.
QString commitUnderFreeName(DurableFile& file, const QString& folder, const QStringList& names) {
    std::optional<PlatformError> firstError;
    for (const QString& name : names) {
        try {
            for (int number = 1;; ++number) {
                const QString destination = folder + QLatin1Char('/') + candidateName(name, number);
                // The name has no slash; the check keeps every file directly in the chosen folder all the same.
                if (QFileInfo(destination).absolutePath() != folder)
                    throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(destination), EINVAL);
                if (file.tryCommitAs(destination))
                    return destination;
            }
        } catch (const PlatformError& error) {
            if (!firstError)
                firstError = error;
        }
    }
    if (firstError)
        throw *firstError;
    throw PlatformError::fromErrno(QStringLiteral("Could not save into \"%1\"").arg(folder), EINVAL);
}

// The backup itself, still encrypted, copied durably under a free name.
QString copyEncrypted(const QString& backupPath, const QString& folder, const QStringList& names) {
    QFile source(backupPath);
    if (!source.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("Could not read \"%1\": %2").arg(backupPath, source.errorString()));
    FolderArchive::StagingFolder staging(folder);
    DurableFile file(staging.path() + QStringLiteral("/recovered"));
    file.open();
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const qint64 n = source.read(buffer.data(), qint64(buffer.size()));
        if (n < 0)
            throw PlatformError(QStringLiteral("Could not read \"%1\": %2").arg(backupPath, source.errorString()));
        if (n == 0)
            break;
        file.write(buffer.data(), n);
    }
    file.sync();
    return commitUnderFreeName(file, folder, names);
}

// What became of one backup.
struct Outcome {
    enum class Kind { recovered, copiedUnchanged, failed };
    Kind kind;
    QString path;    // the file written, unless failed
    QString failure; // "<name>: <error>" when failed
};

Outcome failed(const QString& name, const AppError& error) {
    return {Outcome::Kind::failed, {}, candidateName(name, 1) + QStringLiteral(": ") + error.message()};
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

// One backup: opened and written under its item's name; one that cannot be opened with this password (another
// master password, damaged, not ours) is copied as it is. The plaintext is staged in a private folder inside the
// chosen one until it is authentic and flushed. Runs off the GUI thread; never throws an AppError.
// `fallbackId` names a file whose own name cannot be used or written when the metadata gives no id.
Outcome recoverOne(const QString& backupPath, const QString& masterPassword, const QString& folder, const QString& name,
                   const QString& fallbackId) {
    // The name, then the item's id, each made safe: the first that can be written is used.
    const auto namesFor = [&](const QString& candidate, const std::optional<QString>& metadata) {
        const QString id = idFromMetadata(metadata).value_or(fallbackId);
        QStringList names{safeName(candidate, id)};
        for (const QString& other : {id, fallbackId}) {
            if (!names.contains(safeName(other, fallbackId)))
                names << safeName(other, fallbackId);
        }
        return names;
    };
    const QString shownName = safeName(name, fallbackId);
    try {
        FolderArchive::StagingFolder staging(folder);
        DurableFile file(staging.path() + QStringLiteral("/recovered"));
        file.open();
        std::optional<QString> metadata;
        bool opened = true;
        try {
            metadata = RecoveryBackupFormat::decryptBackupFile(
                backupPath, masterPassword, [&](const char* data, qint64 size) { file.write(data, size); });
        } catch (const CryptoError&) {
            opened = false;
        } catch (const OstrevelError&) {
            opened = false;
        }
        if (opened) {
            file.sync();
            const QStringList names = namesFor(nameFromMetadata(metadata).value_or(name), metadata);
            try {
                return {Outcome::Kind::recovered, commitUnderFreeName(file, folder, names), {}};
            } catch (const AppError& error) {
                return failed(names.first(), error);
            }
        }
    } catch (const AppError& error) {
        // The backup could not be read or its content not written: copying it would fail the same way.
        return failed(shownName, error);
    }
    try {
        return {Outcome::Kind::copiedUnchanged, copyEncrypted(backupPath, folder, namesFor(name, std::nullopt)), {}};
    } catch (const AppError& error) {
        return failed(shownName, error);
    }
}

// The chosen destination folder, or authenticationCancelled.
QCoro::Task<QString> chooseRecoveryFolder() {
    FileDialogs::Options options;
    options.title = QStringLiteral("Choose Recovery Location");
    options.message = QStringLiteral("Select a folder where your recovered files will be saved");
    options.prompt = QStringLiteral("Recover Files");
    options.allowFiles = false;
    options.allowFolders = true;
    options.allowsMultipleSelection = false;
    OneShot<FileDialogs::Result> answer;
    FileDialogs::shared().chooseItems(nullptr, options,
                                      [answer](const FileDialogs::Result& result) { answer.fulfil(result); });
    const FileDialogs::Result result = co_await answer.wait();
    if (result.cancelled || result.error || result.paths.isEmpty())
        throw OstrevelError::authenticationCancelled();
    co_return QDir::cleanPath(QFileInfo(result.paths.first()).absoluteFilePath());
}

} // namespace

QCoro::Task<RecoveryReport> OstrevelManager::recoverFromiCloud(QString masterPassword) {
    const auto root = UbiquityContainer::url();
    if (!root)
        throw OstrevelError::iCloudNotAvailable();
    const QString folder = *root + QStringLiteral("/Documents/CobaltWrenBackups");

    const auto list = [folder] {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            throw PlatformError::fromErrno(QStringLiteral("Could not list the folder \"%1\"").arg(folder), errno);
        ::closedir(dir);
        // Regular files only: a link in a synced folder could point anywhere on this machine.
        QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
        QStringList kept;
        for (const QString& name : std::as_const(names)) {
            if (QFileInfo(name).suffix() == QLatin1String("backup"))
                kept << name;
        }
        return kept;
    };
    const QStringList backups = co_await offThread(list);
    if (backups.isEmpty())
        throw OstrevelError::itemNotFound();

    const QString stored = co_await m_keychain.retrieveMasterPassword();
    if (masterPassword != stored)
        throw OstrevelError::accessDenied(QStringLiteral("Invalid master password"));

    const QString destination = co_await chooseRecoveryFolder();
    RecoveryReport report;
    for (const QString& fileName : backups) {
        const QString backupPath = folder + QLatin1Char('/') + fileName;
        const QString base = baseNameOf(fileName);
        // The name in clear, else the listed item whose id is the base name.
        QString name = base;
        if (const auto fromHeader = nameFromMetadata(RecoveryBackupFormat::clearMetadata(backupPath)))
            name = *fromHeader;
        if (name == base && base.size() > 20) {
            const int index = indexOf(base);
            if (index >= 0)
                name = m_protectedItems.at(index).originalName;
        }
        const QString fallbackId = base.isEmpty() ? fileName : base;
        const auto recover = [&] { return recoverOne(backupPath, masterPassword, destination, name, fallbackId); };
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

    RecoveryReport report;
    for (const GDriveFile& file : files) {
        const QString base = baseNameOf(file.name);
        // Downloads wait, encrypted, in a private folder inside the chosen one. A download that fails is that
        // backup's failure: the others are still tried.
        std::shared_ptr<FolderArchive::StagingFolder> staging;
        QString downloaded;
        try {
            const auto makeStaging = [&] { return std::make_shared<FolderArchive::StagingFolder>(destination); };
            staging = co_await offThread(makeStaging);
            downloaded = staging->path() + QStringLiteral("/download.backup");
            co_await drive.downloadBackupToFile(file.id, downloaded);
        } catch (const AppError& error) {
            record(report, failed(safeName(base, file.id), error));
            continue;
        }
        const auto recover = [&] { return recoverOne(downloaded, masterPassword, destination, base, file.id); };
        record(report, co_await offThread(recover));
    }
    co_return finished(std::move(report));
}
