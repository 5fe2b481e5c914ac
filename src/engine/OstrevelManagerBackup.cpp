#include "engine/OstrevelManager.h"

#include "engine/Container.h"
#include "engine/GoogleDriveManager.h"
#include "engine/ItemFolders.h"
#include "engine/ItemSteps.h"
#include "engine/OstrevelError.h"
#include "engine/RecoveryBackupFormat.h"
#include "platform/base/AppError.h"
#include "platform/base/Background.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"
#include "platform/store/UbiquityContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString masterPasswordRequired = QStringLiteral(
    "Master password is required for backup encryption. Please set a master password in Security settings first.");
// Each says what to do next in its own words: no advice of a refused access goes with it.
const QString syncedFolderBackupOff =
    QStringLiteral("Synced folder backup is not enabled. Turn it on in Settings > Security.");
constexpr qint64 readChunk = 1 << 20;

// Backups are sealed under the master password; without one there is nothing to seal them with.
QCoro::Task<QString> backupMasterPassword(const KeychainManager& keychain) {
    QString password;
    try {
        password = co_await keychain.retrieveMasterPassword();
    } catch (...) {
        throw OstrevelError::accessDenied(masterPasswordRequired, ErrorKind::unknown);
    }
    co_return password;
}

QString parentOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

bool isDirectory(const QString& path) {
    struct stat st {};
    return PlatformPaths::lstatPath(path, st) && S_ISDIR(st.st_mode);
}

// Streams the regular file at `path` to `sink` in bounded chunks.
void streamFile(const QString& path, const RecoveryBackupFormat::Sink& sink) {
    const QString failure = QStringLiteral("Could not read %1").arg(VisiblePath::quoted(path));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw PlatformError::fromErrno(failure, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw PlatformError::fromErrno(failure, errno);
    if (!S_ISREG(st.st_mode))
        throw PlatformError::fromErrno(failure, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::string buffer(static_cast<size_t>(readChunk), '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::explicit_bzero(buffer.data(), buffer.size());
            throw PlatformError::fromErrno(failure, errno);
        }
        sink(buffer.data(), n);
    }
    ::explicit_bzero(buffer.data(), buffer.size());
}

// What a backup of an item holds, ready to stream: an older item's file or folder (as its archive), or a current
// item's container plaintext (a folder's is already its archive), opened straight into the backup writer. The
// container's tag is checked only once all of it has streamed, so the writer's output is kept only when stream()
// returns: a throw from it leaves the backup uncommitted.
class BackupContent {
public:
    BackupContent(const ProtectedItem& item, const std::optional<QString>& containerPassword)
        : m_source(item.originalBackupPath)
        , m_containerPassword(containerPassword) {}

    void stream(const RecoveryBackupFormat::Sink& sink) const {
        if (m_containerPassword)
            Container::decryptContainerToSink(m_source, *m_containerPassword, sink);
        else if (isDirectory(m_source))
            ItemFolders::createFolderArchive(m_source, sink);
        else
            streamFile(m_source, sink);
    }

    // The length stream() will give, when it can be told beforehand: a container's from its header, a file's from
    // its size. A folder's archive has none until it is made.
    std::optional<qint64> knownLength() const {
        if (m_containerPassword)
            return Container::plaintextLength(m_source);
        struct stat st {};
        if (PlatformPaths::lstatPath(m_source, st) && S_ISREG(st.st_mode))
            return qint64(st.st_size);
        return std::nullopt;
    }

private:
    QString m_source;
    std::optional<QString> m_containerPassword;
};

} // namespace

// The item a backup is made of: still listed, and still at its path.
ProtectedItem OstrevelManager::backupSource(const QString& itemId) const {
    const int index = indexOf(itemId);
    if (index < 0)
        throw OstrevelError::itemNotFound();
    const ProtectedItem& item = m_protectedItems.at(index);
    if (!PlatformPaths::existsNoFollow(item.originalBackupPath))
        throw OstrevelError::itemNotFound();
    // Another item's container in its container's place, or a file that is none, is not backed up as this item.
    if (item.usesContainer()) {
        const ContainerInPlace found = ContainerInPlace::look(item.originalBackupPath, item.id, m_containers);
        if (found.kind != ContainerInPlace::Kind::absent && found.kind != ContainerInPlace::Kind::unreadable &&
            !found.mayOpen())
            throw OstrevelError::accessDenied(containerRefusal(item, found, ItemSteps::ContainerAct::open),
                                              ErrorKind::notItsOwn);
    }
    return item;
}

bool OstrevelManager::isiCloudAvailable() const {
    return UbiquityContainer::url().has_value();
}

QString OstrevelManager::getiCloudBackupDirectory() const {
    const auto root = UbiquityContainer::url();
    if (!root)
        throw OstrevelError::accessDenied(
            QStringLiteral("No synced folder is chosen. Choose one in Settings > Backup."), ErrorKind::unknown);
    const QString folder = *root + QStringLiteral("/Documents/CobaltWrenBackups");
    if (!QDir().mkpath(folder))
        throw PlatformError::fromErrno(
            QStringLiteral("Could not create the folder %1").arg(VisiblePath::quoted(folder)), errno ? errno : EACCES);
    return folder;
}

QSet<QString> OstrevelManager::itemsBackedUpInSyncedFolder(const QList<ProtectedItem>& items) const {
    QSet<QString> found;
    // Looked at where backupToiCloud writes, whether or not the switch is still on: what was written stays.
    for (const auto& item : items) {
        const QString path = syncedFolderBackupPath(item.id);
        if (!path.isEmpty() && PlatformPaths::existsNoFollow(path))
            found.insert(item.id);
    }
    return found;
}

QString OstrevelManager::syncedBackupFolder() const {
    const auto root = UbiquityContainer::url();
    return root ? *root + QStringLiteral("/Documents/CobaltWrenBackups") : QString();
}

QString OstrevelManager::syncedFolderBackupPath(const QString& itemId) const {
    const QString folder = syncedBackupFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + itemId + QStringLiteral(".backup");
}

bool OstrevelManager::hasBackupsInSyncedFolder() const {
    const QString folder = syncedBackupFolder();
    if (folder.isEmpty())
        return false;
    // The first one found answers: a folder of many backups is not listed whole. Anything but a folder or a link.
    bool found = false;
    ItemTree::list(folder, [&](const char* name, mode_t kind) {
        found = !S_ISDIR(kind) && !S_ISLNK(kind) &&
                QFile::decodeName(name).endsWith(QStringLiteral(".backup"), Qt::CaseInsensitive);
        return !found;
    });
    return found;
}

QCoro::Task<QSet<QString>> OstrevelManager::itemsBackedUpOnGoogleDrive(QList<ProtectedItem> items) {
    QSet<QString> found;
    auto& drive = GoogleDriveManager::shared();
    if (!drive.isAuthenticated())
        co_return found;
    QList<GDriveFile> files;
    try {
        files = co_await drive.listBackups();
    } catch (const std::exception& error) {
        qWarning("The Google Drive backups could not be listed: %s", error.what());
        co_return found;
    }
    QSet<QString> names;
    for (const GDriveFile& file : files)
        names.insert(file.name);
    for (const auto& item : items) {
        if (names.contains(item.id + QStringLiteral(".backup")))
            found.insert(item.id);
    }
    co_return found;
}

QCoro::Task<> OstrevelManager::performAutoBackup(QString id) {
    if (enableiCloudBackup() && isiCloudAvailable()) {
        try {
            co_await backupToiCloud(id);
        } catch (...) {
        }
    }
    // Only while the user's switch is on: signed in alone is not consent to upload every new item.
    if (SettingsStore::shared().boolValue(QStringLiteral("enableGoogleDriveBackup"), false) &&
        GoogleDriveManager::shared().isAuthenticated()) {
        try {
            co_await backupToGoogleDrive(id);
        } catch (...) {
        }
    }
}

QCoro::Task<> OstrevelManager::performBulkAutoBackup() {
    if (enableiCloudBackup() && isiCloudAvailable()) {
        try {
            co_await backupAllToiCloud();
        } catch (...) {
        }
    }
    if (SettingsStore::shared().boolValue(QStringLiteral("enableGoogleDriveBackup"), false) &&
        GoogleDriveManager::shared().isAuthenticated()) {
        try {
            co_await backupAllToGoogleDrive();
        } catch (...) {
        }
    }
}

QCoro::Task<> OstrevelManager::backupToiCloud(QString itemId) {
    if (!enableiCloudBackup())
        throw OstrevelError::accessDenied(syncedFolderBackupOff, ErrorKind::unknown);
    const ProtectedItem item = backupSource(itemId);
    const QString masterPassword = co_await backupMasterPassword(m_keychain);
    const QString backupPath = getiCloudBackupDirectory() + QLatin1Char('/') + itemId + QStringLiteral(".backup");
    std::optional<QString> containerPassword;
    if (item.usesContainer())
        containerPassword = co_await m_keychain.retrievePassword(item.id);

    // The new backup is written beside the old one and takes its name only once complete and flushed.
    const auto write = [&] {
        const BackupContent content(item, containerPassword);
        DurableFile file(backupPath);
        RecoveryBackupFormat::writeV1(file, masterPassword, RecoveryBackupFormat::metadataText(item),
                                      [&](const RecoveryBackupFormat::Sink& sink) { content.stream(sink); });
        file.commit();
    };
    co_await offThread(write);
}

QCoro::Task<> OstrevelManager::backupToGoogleDrive(QString itemId) {
    const ProtectedItem item = backupSource(itemId);
    const QString masterPassword = co_await backupMasterPassword(m_keychain);
    std::optional<QString> containerPassword;
    if (item.usesContainer())
        containerPassword = co_await m_keychain.retrievePassword(item.id);

    const QString fileName = itemId + QStringLiteral(".backup");
    const QString mimeType = QStringLiteral("application/octet-stream");
    const QByteArray metadata = RecoveryBackupFormat::metadataText(item);
    auto content = std::make_shared<const BackupContent>(item, containerPassword);
    const auto measure = [content] { return content->knownLength(); };
    const std::optional<qint64> contentLength = co_await offThread(measure);
    if (contentLength) {
        // Sealed as it is sent: nothing of it waits on the disk, and the cipher and the connection work together.
        // A retried upload seals it again.
        const GoogleDriveManager::UploadSource seal = [content, masterPassword,
                                                       metadata](const GoogleDriveManager::UploadSink& sink) {
            RecoveryBackupFormat::writeV2To(sink, masterPassword, metadata,
                                            [&](const RecoveryBackupFormat::Sink& plain) { content->stream(plain); });
        };
        const qint64 length = RecoveryBackupFormat::backupLength(metadata.size(), *contentLength);
        co_await GoogleDriveManager::shared().uploadStream(fileName, mimeType, length, seal);
        co_return;
    }

    // A folder's archive has no length until it is made: the sealed backup waits for the upload in a private
    // staging folder, so memory stays bounded.
    const auto write = [&] {
        auto folder = std::make_shared<FolderTrees::StagingFolder>(parentOf(item.originalBackupPath));
        DurableFile file(folder->path() + QStringLiteral("/upload.backup"));
        RecoveryBackupFormat::writeV2(file, masterPassword, metadata,
                                      [&](const RecoveryBackupFormat::Sink& sink) { content->stream(sink); });
        file.commit();
        return folder;
    };
    const std::shared_ptr<FolderTrees::StagingFolder> staging = co_await offThread(write);
    const QString uploadPath = staging->path() + QStringLiteral("/upload.backup");
    co_await GoogleDriveManager::shared().uploadFileFrom(uploadPath, fileName, mimeType);
}

QCoro::Task<> OstrevelManager::backupAllToiCloud() {
    if (!enableiCloudBackup())
        throw OstrevelError::accessDenied(syncedFolderBackupOff, ErrorKind::unknown);
    const QList<ProtectedItem> items = m_protectedItems;
    for (const auto& item : items)
        co_await backupToiCloud(item.id);
}

QCoro::Task<> OstrevelManager::backupAllToGoogleDrive() {
    const QList<ProtectedItem> items = m_protectedItems;
    for (const auto& item : items)
        co_await backupToGoogleDrive(item.id);
}
