#include "engine/OstrevelManager.h"

#include "engine/InFlightRecords.h"
#include "engine/MasterPasswordManager.h"
#include "engine/StorageLayout.h"
#include "platform/base/AppError.h"
#include "platform/base/Clock.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/ItemTree.h"
#include "platform/store/AppGroupStore.h"
#include "platform/store/PlatformPaths.h"
#include "platform/store/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Beside each container's stamp: the device of the folder that holds it, as decimal text.
constexpr const char* kFolderDeviceKey = "folderDevice";
// Beside them, for an unlocked item: where its unlock placed the plaintext.
constexpr const char* kPlacedUnderKey = "placedUnder";
constexpr const char* kPlacedFolderKey = "placedFolder";
// Where a locked item's placeholder stands (see OstrevelManager::LockedPlace).
constexpr const char* kLockedUnderKey = "lockedUnder";
constexpr const char* kPlaceholderKey = "placeholder";
constexpr const char* kModeKey = "mode";

// Blocks this large or larger are mapped apart and unmapped when freed; a heap whose free top reaches the trim
// threshold gives it back. Both lie above what a stream hands round (up to 1 MiB at a time through tar's pipe), so
// that its buffers are not mapped and faulted in afresh each time. Each heap may keep up to the threshold free, so
// there are few of them: the walks' threads share them at no cost that shows.
constexpr int mmapThreshold = 2 * 1024 * 1024;
constexpr int trimThreshold = 4 * 1024 * 1024;
constexpr int heaps = 4;

bool moveEntry(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    // Across file systems (the temporary folder is often tmpfs) a file is copied and flushed, then removed.
    QFileInfo info(from);
    if (!info.isFile() || info.isSymLink())
        return false;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    try {
        DurableFile copy(to, 0600);
        copy.open();
        QByteArray chunk;
        while (!(chunk = source.read(1 << 20)).isEmpty())
            copy.write(chunk);
        if (source.error() != QFile::NoError)
            return false;
        copy.commitNoReplace();
    } catch (const AppError&) {
        return false;
    }
    if (QFile::remove(from))
        return true;
    QFile::remove(to);
    return false;
}

bool created = false;

} // namespace

OstrevelManager& OstrevelManager::shared() {
    static OstrevelManager* instance = new OstrevelManager();
    return *instance;
}

ErrorKind OstrevelManager::adviceKindOf(Availability availability) {
    switch (availability) {
    case Availability::folderMissing:
    case Availability::folderMoved: // as FolderMovedError: put the folder back where it was
        return ErrorKind::folder;
    case Availability::containerMissing:
        return ErrorKind::file;
    case Availability::notItsContainer:
        return ErrorKind::notItsOwn;
    case Availability::driveAway:
    case Availability::available: // out of reach now: its drive or mount does not answer
        break;
    }
    return ErrorKind::drive;
}

bool OstrevelManager::isCreated() {
    return created;
}

// The list is loaded here, so the views show it at once; the per-item disk work runs on a worker and is applied
// from the event loop (runSettlement()).
OstrevelManager::OstrevelManager()
    : m_masterPasswordManager(&MasterPasswordManager::shared()) {
    created = true;
    // A large tree is walked, sealed and removed on many threads, each allocating from a heap of its own. By default
    // the allocator raises its thresholds to the largest block freed, and then no thread's heap gives back what it
    // freed: the next operation started from the sum of the last ones' peaks. Fixed thresholds and a few shared heaps
    // bound what is kept between operations.
    ::mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, trimThreshold);
    ::mallopt(M_ARENA_MAX, heaps);
    qRegisterMetaType<ProtectedItem>();
    Settlement start;
    start.listLoaded = loadProtectedItems();
    start.items = m_protectedItems;
    start.containers = loadContainerSeals(start.items, start.containerDrives);
    m_placements = loadPlacements();
    m_lockedPlaces = loadLockedPlaces();
    for (auto placed = m_placements.cbegin(); placed != m_placements.cend(); ++placed)
        start.placedUnder.insert(placed.key(), placed->folders);
    start.legacyFolder = StorageLayout::legacyTemporaryStorageDirectory();
    start.storageFolder = StorageLayout::secureStorageDirectory();
    start.documentsFolder = PlatformPaths::documentsDirectory();
    start.hasApplicationSupport = !PlatformPaths::applicationSupportDirectory().isEmpty();
    start.inFlightFolder = InFlightRecords::folder();
    start.unlockFolder = UnlockRecords::folder();
    start.shredFolder = InFlightRecords::Shreds::folder();
    start.removalFolder = InFlightRecords::Removals::folder();
    m_settlement = runSettlement(std::move(start));
}

OstrevelManager::~OstrevelManager() = default;

bool OstrevelManager::enableTouchID() const {
    return SettingsStore::shared().boolValue(QStringLiteral("enableTouchID"), true);
}

bool OstrevelManager::enableiCloudBackup() const {
    return SettingsStore::shared().boolValue(QStringLiteral("enableiCloudBackup"), false);
}

void OstrevelManager::setProtectedItems(QList<ProtectedItem> items) {
    if (items == m_protectedItems)
        return;
    m_protectedItems = std::move(items);
    followAvailability();
    emit protectedItemsChanged();
}

void OstrevelManager::followAvailability() {
    if (m_protectedItems.isEmpty()) {
        if (m_availabilityTimer)
            m_availabilityTimer->stop();
        return;
    }
    if (!m_availabilityTimer) {
        m_availabilityTimer = new QTimer(this);
        connect(m_availabilityTimer, &QTimer::timeout, this, [this] {
            if (!m_availabilityLook)
                refreshAvailability();
        });
    }
    if (!m_availabilityTimer->isActive())
        m_availabilityTimer->start(Clock::instance().duration(availabilityInterval));
}

void OstrevelManager::setIsProcessing(bool processing) {
    if (processing == m_isProcessing)
        return;
    m_isProcessing = processing;
    emit isProcessingChanged();
}

void OstrevelManager::migrateBackupFiles(Settlement& settlement) {
    const QString& oldFolder = settlement.legacyFolder;
    const QString& newFolder = settlement.storageFolder;
    try {
        PlatformPaths::ensurePrivateDirectory(newFolder);
    } catch (const AppError&) {
        // Not fatal: the moves below fail and are tried again at the next start.
    }

    struct stat st {};
    if (::lstat(QFile::encodeName(oldFolder).constData(), &st) != 0)
        return;
    // The temporary folder is shared by every user: take entries only from a real folder of ours that
    // nobody else can write to.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        settlement.legacyFolderTrusted = false;
        return;
    }

    QStringList entries;
    ItemTree::list(oldFolder, [&](const char* name, mode_t) {
        entries << QFile::decodeName(name);
        return true;
    });
    for (const QString& name : std::as_const(entries)) {
        const QString destination = newFolder + QLatin1Char('/') + name;
        if (PlatformPaths::existsNoFollow(destination))
            continue;
        if (!moveEntry(oldFolder + QLatin1Char('/') + name, destination))
            return;
    }
    // rmdir() removes nothing but an empty folder.
    QDir().rmdir(oldFolder);
}

// True when a stored list was decoded (the start-up's migration and clean-up then apply to it).
bool OstrevelManager::loadProtectedItems() {
    const auto stored = SettingsStore::shared().dataValue(QLatin1String(itemsKey));
    if (!stored) {
        // A list this app saved, gone from the file (its header or key edited, a line added above it): the file is
        // kept aside before anything is written over it, and the user told.
        const QString settingsPath = SettingsStore::shared().filePath();
        if (!QFileInfo::exists(listSavedMarkPath()) || !QFileInfo::exists(settingsPath))
            return false;
        QFile settings(settingsPath);
        const bool read = settings.open(QIODevice::ReadOnly);
        const QByteArray bytes = read ? settings.readAll() : QByteArray();
        const QString kept = read && settings.error() == QFile::NoError
                                 ? keepAside(bytes, QStringLiteral("settings-without-list-%1.conf"))
                                 : QString();
        if (kept.isEmpty())
            m_saveBlockedReason = QStringLiteral("the stored list is missing and the settings file could not be kept "
                                                 "aside");
        else
            m_listNotice = QStringLiteral("The settings file \u201c%1\u201d no longer holds the list of protected "
                                          "items that Cobaltwren saved in it: it was changed outside Cobaltwren. A "
                                          "copy of the file was kept as \u201c%2\u201d, and Cobaltwren starts with "
                                          "no items. Their containers in Documents are left as they are.")
                               .arg(VisiblePath::escaped(settingsPath), VisiblePath::escaped(kept));
        return false;
    }
    auto items = ItemList::decode(*stored);
    if (!items) {
        const QString kept = keepAside(*stored, QStringLiteral("ProtectedItems.unreadable-%1.json"));
        if (kept.isEmpty())
            m_saveBlockedReason = QStringLiteral("the stored list could not be read and could not be kept aside");
        else
            m_listNotice =
                QStringLiteral("The list of protected items in the settings file \u201c%1\u201d could not "
                               "be read. A copy of it was kept as \u201c%2\u201d, and Cobaltwren starts "
                               "with no items. Their containers in Documents are left as they are.")
                    .arg(VisiblePath::escaped(SettingsStore::shared().filePath()), VisiblePath::escaped(kept));
        return false;
    }
    setProtectedItems(std::move(*items));
    return true;
}

QHash<QString, ContainerSeal> OstrevelManager::loadContainerSeals(const QList<ProtectedItem>& items,
                                                                  QHash<QString, ItemTree::MountRef>& drives) {
    QHash<QString, ContainerSeal> containers;
    const auto stored = SettingsStore::shared().dataValue(QLatin1String(containersKey));
    if (!stored)
        return containers;
    // A record that cannot be read is kept as unreadable: nothing in its item's place is taken for its container
    // until one opens under the item's password. So is every listed item's when the records cannot be read at all.
    const QJsonDocument document = QJsonDocument::fromJson(*stored);
    if (!document.isObject()) {
        for (const ProtectedItem& item : items)
            containers.insert(item.id, ContainerSeal::readFrom({{QStringLiteral("unreadableRecord"), true}}));
        return containers;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject record = it.value().isObject()
                                       ? it.value().toObject()
                                       : QJsonObject{{QStringLiteral("unreadableRecord"), it.value()}};
        const ContainerSeal seal = ContainerSeal::readFrom(record);
        if (!seal.isEmpty())
            containers.insert(it.key(), seal);
        // The folder's device in its one spelling.
        const QString folderDevice = record.value(QLatin1String(kFolderDeviceKey)).toString();
        bool ok = false;
        const qulonglong device = folderDevice.toULongLong(&ok);
        if (ok && QString::number(device) == folderDevice)
            drives.insert(it.key(), ItemTree::MountRef{std::nullopt, dev_t(device)});
    }
    return containers;
}

QHash<QString, OstrevelManager::Placement> OstrevelManager::loadPlacements() {
    QHash<QString, Placement> placements;
    const auto stored = SettingsStore::shared().dataValue(QLatin1String(containersKey));
    if (!stored)
        return placements;
    // A record that cannot be read whole is as if none was kept: that item's lock is not held back by it.
    const QJsonObject object = QJsonDocument::fromJson(*stored).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        if (!record.contains(QLatin1String(kPlacedUnderKey)))
            continue;
        Placement placement;
        bool whole = true;
        for (const QJsonValue& value : record.value(QLatin1String(kPlacedUnderKey)).toArray()) {
            const auto folder = ObjectIdentity::readFrom(value.toObject());
            whole = whole && folder.has_value();
            if (folder)
                placement.folders.append(*folder);
        }
        if (record.contains(QLatin1String(kPlacedFolderKey))) {
            placement.folderItem = ObjectIdentity::readFrom(record.value(QLatin1String(kPlacedFolderKey)).toObject());
            whole = whole && placement.folderItem.has_value();
        }
        if (whole && !placement.folders.isEmpty())
            placements.insert(it.key(), placement);
    }
    return placements;
}

QHash<QString, OstrevelManager::LockedPlace> OstrevelManager::loadLockedPlaces() {
    QHash<QString, LockedPlace> places;
    const auto stored = SettingsStore::shared().dataValue(QLatin1String(containersKey));
    if (!stored)
        return places;
    // A record that cannot be read whole is as if none was kept (an earlier version's lock): nothing to compare.
    const QJsonObject object = QJsonDocument::fromJson(*stored).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        if (!record.contains(QLatin1String(kLockedUnderKey)))
            continue;
        LockedPlace place;
        bool whole = true;
        for (const QJsonValue& value : record.value(QLatin1String(kLockedUnderKey)).toArray()) {
            const auto folder = ObjectIdentity::readFrom(value.toObject());
            whole = whole && folder.has_value();
            if (folder)
                place.folders.append(*folder);
        }
        const auto placeholder = ObjectIdentity::readFrom(record.value(QLatin1String(kPlaceholderKey)).toObject());
        const int mode = record.value(QLatin1String(kModeKey)).toInt(-1);
        if (!whole || place.folders.isEmpty() || !placeholder || mode < 0 || mode > 07777)
            continue;
        place.placeholder = *placeholder;
        place.mode = mode_t(mode);
        places.insert(it.key(), place);
    }
    return places;
}

QString OstrevelManager::keepAside(const QByteArray& bytes, const QString& nameForm) {
    try {
        PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
        const QString stamp = Clock::instance().now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString path = PlatformPaths::dataDirectory() + QLatin1Char('/') + nameForm.arg(stamp);
        DurableFile file(path);
        file.open();
        file.write(bytes);
        file.commitNoReplace();
        return path;
    } catch (const AppError&) {
        return {};
    }
}

QString OstrevelManager::listSavedMarkPath() {
    return PlatformPaths::dataDirectory() + QStringLiteral("/ProtectedItems.saved");
}

void OstrevelManager::markListSaved() {
    if (m_listSavedMarked)
        return;
    try {
        if (!QFileInfo::exists(listSavedMarkPath())) {
            PlatformPaths::ensurePrivateDirectory(PlatformPaths::dataDirectory());
            DurableFile mark(listSavedMarkPath());
            mark.open();
            mark.commitNoReplace();
        }
        m_listSavedMarked = true;
    } catch (const AppError& error) {
        // Tried again at the next save; until then a list gone from the file is not told.
        qWarning("The mark of a saved list could not be written: %s", qPrintable(error.message()));
    }
}

void OstrevelManager::migrateBackupPaths(Settlement& settlement) {
    if (!settlement.legacyFolderTrusted || !settlement.hasApplicationSupport)
        return;
    const QString& oldPrefix = settlement.legacyFolder;
    const QString& newFolder = settlement.storageFolder;
    for (auto& item : settlement.items) {
        if (item.originalBackupPath.startsWith(oldPrefix)) {
            item.originalBackupPath = newFolder + QLatin1Char('/') + QFileInfo(item.originalBackupPath).fileName();
            settlement.changed = true;
        }
    }
}

// An item goes only when the folders that should hold it are there and say it is gone: a drive that is not
// mounted yet hides its items and their containers, and dropping them would leave the containers unreachable.
void OstrevelManager::cleanupMissingFiles(Settlement& settlement) {
    QSet<QString> missingIds;
    for (const auto& item : std::as_const(settlement.items)) {
        if (!PlatformPaths::existsNoFollow(item.originalPath) &&
            !PlatformPaths::existsNoFollow(item.originalBackupPath) && !foldersOutOfReach(item))
            missingIds.insert(item.id);
    }
    if (missingIds.isEmpty())
        return;
    settlement.items.removeIf([&](const ProtectedItem& item) { return missingIds.contains(item.id); });
    settlement.changed = true;
}

QString OstrevelManager::saveProtectedItems() {
    if (!m_saveBlockedReason.isEmpty())
        return m_saveBlockedReason;

    // Only an unfinished protect is stored as busy: after a restart no other operation is running.
    QList<ProtectedItem> stored = m_protectedItems;
    for (auto& item : stored)
        item.isProcessing = item.isProcessing && m_protecting.contains(item.id);
    QJsonObject containers;
    for (const auto& item : std::as_const(m_protectedItems)) {
        QJsonObject record;
        if (const auto named = m_containers.constFind(item.id); named != m_containers.cend() && !named->isEmpty()) {
            named->writeTo(record);
            if (const auto drive = m_containerDrives.constFind(item.id); drive != m_containerDrives.cend())
                record.insert(QLatin1String(kFolderDeviceKey), QString::number(quint64(drive->device)));
        }
        if (const auto placed = m_placements.constFind(item.id); placed != m_placements.cend() && item.isMounted) {
            QJsonArray folders;
            for (const ObjectIdentity& folder : placed->folders) {
                QJsonObject identity;
                folder.writeTo(identity);
                folders.append(identity);
            }
            record.insert(QLatin1String(kPlacedUnderKey), folders);
            if (placed->folderItem) {
                QJsonObject identity;
                placed->folderItem->writeTo(identity);
                record.insert(QLatin1String(kPlacedFolderKey), identity);
            }
        }
        if (const auto place = m_lockedPlaces.constFind(item.id); place != m_lockedPlaces.cend() && !item.isMounted) {
            QJsonArray folders;
            for (const ObjectIdentity& folder : place->folders) {
                QJsonObject identity;
                folder.writeTo(identity);
                folders.append(identity);
            }
            record.insert(QLatin1String(kLockedUnderKey), folders);
            QJsonObject placeholder;
            place->placeholder.writeTo(placeholder);
            record.insert(QLatin1String(kPlaceholderKey), placeholder);
            record.insert(QLatin1String(kModeKey), int(place->mode));
        }
        if (!record.isEmpty())
            containers.insert(item.id, record);
    }
    auto& settings = SettingsStore::shared();
    settings.setValue(QLatin1String(itemsKey), ItemList::encode(stored));
    settings.setValue(QLatin1String(containersKey), QJsonDocument(containers).toJson(QJsonDocument::Compact));
    if (const QString reason = settings.sync(); !reason.isEmpty())
        return reason;
    markListSaved();

    QList<ProtectedItemInfo> infos;
    infos.reserve(m_protectedItems.size());
    for (const auto& item : m_protectedItems)
        infos.append(ProtectedItemInfo::from(item));
    try {
        AppGroupStore::shared().setData(QLatin1String(itemsKey), ItemList::encodeInfos(infos));
    } catch (const AppError& error) {
        return error.message();
    }
    // The list on disk now holds every finished item of a bulk protect: their in-flight records have done their job.
    QStringList done;
    for (const QString& id : std::as_const(m_inFlightRecords)) {
        if (!m_protecting.contains(id))
            done.append(id);
    }
    for (const QString& id : std::as_const(done))
        m_inFlightRecords.remove(id);
    InFlightRecords::remove(done);
    dropSpentUnlockRecords();
    return {};
}

void OstrevelManager::saveProtectedItemsOrThrow() {
    if (const QString reason = saveProtectedItems(); !reason.isEmpty())
        throw PlatformError(QStringLiteral("Could not save the list of protected items: ") + reason);
}

void OstrevelManager::removeProtectedItem(const QString& id) {
    QList<ProtectedItem> items = m_protectedItems;
    items.removeIf([&](const ProtectedItem& item) { return item.id == id; });
    setProtectedItems(items);
}
