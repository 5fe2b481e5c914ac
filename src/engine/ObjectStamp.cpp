#include "engine/ObjectStamp.h"

#include "platform/FaultPoints.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString kBirthKey = QStringLiteral("birthTime");
const QString kChangeKey = QStringLiteral("changeTime");

std::optional<struct statx> look(const QString& path) {
    struct statx stx {};
    if (path.isEmpty() || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                                  STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &stx) != 0)
        return std::nullopt;
    // A file system without birth times (NFS, older tmpfs, ext4 with small inodes) leaves the bit out; tests
    // emulate one by refusing "statx.btime".
    if (FaultPoints::refusal(QStringLiteral("statx.btime")) != 0)
        stx.stx_mask &= ~unsigned(STATX_BTIME);
    return stx;
}

std::optional<quint64> number(const QJsonValue& value) {
    bool ok = false;
    const quint64 parsed = value.toString().toULongLong(&ok);
    return ok ? std::optional(parsed) : std::nullopt;
}

} // namespace

std::optional<ObjectStamp> ObjectStamp::at(const QString& path) {
    const auto stx = look(path);
    if (!stx)
        return std::nullopt;
    ObjectStamp stamp;
    stamp.device = makedev(stx->stx_dev_major, stx->stx_dev_minor);
    stamp.inode = stx->stx_ino;
    if (stx->stx_mask & STATX_BTIME) {
        stamp.clock = Clock::birth;
        stamp.seconds = stx->stx_btime.tv_sec;
        stamp.nanoseconds = stx->stx_btime.tv_nsec;
    } else if (stx->stx_mask & STATX_CTIME) {
        stamp.clock = Clock::change;
        stamp.seconds = stx->stx_ctime.tv_sec;
        stamp.nanoseconds = stx->stx_ctime.tv_nsec;
    }
    return stamp;
}

bool ObjectStamp::standsAt(const QString& path) const {
    if (clock == Clock::none)
        return false;
    const auto now = at(path);
    return now && *now == *this;
}

bool ObjectStamp::takeChangeTimeAt(const QString& path) {
    if (clock == Clock::birth)
        return false;
    const auto now = at(path);
    if (!now || now->device != device || now->inode != inode || now->clock != Clock::change || *now == *this)
        return false;
    *this = *now;
    return true;
}

void ObjectStamp::writeTo(QJsonObject& object) const {
    object.insert(QStringLiteral("device"), QString::number(quint64(device)));
    object.insert(QStringLiteral("inode"), QString::number(quint64(inode)));
    if (clock != Clock::none)
        object.insert(clock == Clock::birth ? kBirthKey : kChangeKey,
                      QStringLiteral("%1.%2").arg(seconds).arg(nanoseconds, 9, 10, QLatin1Char('0')));
}

std::optional<ObjectStamp> ObjectStamp::readFrom(const QJsonObject& object) {
    const auto device = number(object.value(QStringLiteral("device")));
    const auto inode = number(object.value(QStringLiteral("inode")));
    if (!device || !inode)
        return std::nullopt;
    ObjectStamp stamp;
    stamp.device = dev_t(*device);
    stamp.inode = ino_t(*inode);
    const bool born = object.contains(kBirthKey);
    const QStringList time = object.value(born ? kBirthKey : kChangeKey).toString().split(QLatin1Char('.'));
    bool secondsOk = false;
    bool nanosecondsOk = false;
    const qint64 seconds = time.value(0).toLongLong(&secondsOk);
    const qint64 nanoseconds = time.value(1).toLongLong(&nanosecondsOk);
    if (time.size() == 2 && secondsOk && nanosecondsOk && nanoseconds >= 0 && nanoseconds < 1000000000) {
        stamp.clock = born ? Clock::birth : Clock::change;
        stamp.seconds = seconds;
        stamp.nanoseconds = nanoseconds;
    }
    return stamp;
}
