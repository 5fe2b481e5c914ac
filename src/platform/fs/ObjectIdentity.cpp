/*
 * Takes the identity of a file-system object from statx or stat, compares identities, and carries
 * them to and from JSON. of() and at() go through look() to from(), which settles on one clock:
 * birth time if reported, else change time, else none. That choice decides which branch of the
 * comparisons applies later. writeTo() and readFrom() form a pair, with strict parsers between
 * them, so a number has a single accepted spelling.
 */
#include "platform/fs/ObjectIdentity.h"

#include "platform/base/FaultPoints.h"

#include <QFile>
#include <QHashFunctions>
#include <QString>

#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Which of the two time keys a record holds is also what tells its clock; no separate field stores
// it.
const QString kBirthKey = QStringLiteral("birthTime");
const QString kChangeKey = QStringLiteral("changeTime");
const QString kFolderKey = QStringLiteral("folder");

std::optional<ObjectIdentity> look(int folder, const char* name, int flags) {
    struct statx stx {};
    // The mask is only a request: statx succeeds even where the file system keeps no birth time,
    // so from() checks stx_mask before using either time.
    if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &stx) != 0)
        return std::nullopt;
    return ObjectIdentity::from(stx);
}

// Decimal digits only, and at least one: no sign, space or trailing byte, no leading zero (a number is read only as
// it is written), no value past 64 bits. `fixedWidth` digits (nanoseconds) keep their leading zeros.
std::optional<quint64> digits(QStringView text, bool fixedWidth = false) {
    // "0" passes and "07" does not, unless the width is fixed.
    if (text.isEmpty() || (!fixedWidth && text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const unsigned digit = c.unicode() - '0';
        // Tested before multiplying, so the value never wraps: after 1844674407370955161 a final 5
        // gives the 64-bit maximum, while a final 6 is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A JSON number is refused even when it is whole, since it may already have lost digits.
std::optional<quint64> number(const QJsonValue& value) {
    return value.isString() ? digits(value.toString()) : std::nullopt;
}

// "<seconds>.<nanoseconds>", the nanoseconds nine digits; a time before 1970 keeps its sign.
std::optional<std::pair<qint64, qint64>> time(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    QStringView seconds = QStringView(text).left(dot);
    const bool negative = seconds.startsWith(QLatin1Char('-'));
    if (negative)
        seconds = seconds.mid(1);
    const auto whole = digits(seconds);
    const QStringView fraction = QStringView(text).mid(dot + 1);
    const auto nanoseconds = fraction.size() == 9 ? digits(fraction, true) : std::nullopt;
    // The sign belongs to the seconds alone and the nanoseconds count forward from them:
    // "-1.500000000" gives -1 and 500000000, half a second before 1970. "-0" is refused as a
    // second spelling of 0, and the upper bound keeps the casts to qint64 in range.
    if (!whole || !nanoseconds || *whole > quint64(std::numeric_limits<qint64>::max()) || (negative && *whole == 0))
        return std::nullopt;
    return std::pair(negative ? -qint64(*whole) : qint64(*whole), qint64(*nanoseconds));
}

} // namespace

std::optional<ObjectIdentity> ObjectIdentity::of(int fd) {
    return look(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

std::optional<ObjectIdentity> ObjectIdentity::at(int folder, const QByteArray& name) {
    if (name.isEmpty())
        return std::nullopt;
    return look(folder, name.constData(), AT_SYMLINK_NOFOLLOW);
}

std::optional<ObjectIdentity> ObjectIdentity::at(const QString& path) {
    return at(AT_FDCWD, QFile::encodeName(path));
}

ObjectIdentity ObjectIdentity::from(const struct statx& stx) {
    ObjectIdentity identity;
    // Packed into a dev_t so that it compares equal to the st_dev that fromStat() stores.
    identity.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    identity.inode = stx.stx_ino;
    identity.isFolder = S_ISDIR(stx.stx_mode);
    // A file system without birth times leaves the bit out; tests emulate one by refusing "statx.btime".
    if ((stx.stx_mask & STATX_BTIME) && FaultPoints::refusal(QStringLiteral("statx.btime")) == 0) {
        identity.clock = Clock::birth;
        identity.seconds = stx.stx_btime.tv_sec;
        identity.nanoseconds = stx.stx_btime.tv_nsec;
    } else if (stx.stx_mask & STATX_CTIME) {
        identity.clock = Clock::change;
        identity.seconds = stx.stx_ctime.tv_sec;
        identity.nanoseconds = stx.stx_ctime.tv_nsec;
    }
    return identity;
}

// The clock is change even where the file system keeps birth times. Such an identity of a file
// therefore does not match one from() took with a birth time; a folder's still does, by device and
// inode.
ObjectIdentity ObjectIdentity::fromStat(const struct stat& st) {
    ObjectIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.isFolder = S_ISDIR(st.st_mode);
    identity.clock = Clock::change;
    identity.seconds = st.st_ctim.tv_sec;
    identity.nanoseconds = st.st_ctim.tv_nsec;
    return identity;
}

bool ObjectIdentity::isSameObject(const ObjectIdentity& other) const {
    if (device != other.device || inode != other.inode)
        return false;
    const bool sameTime = seconds == other.seconds && nanoseconds == other.nanoseconds;
    if (clock == Clock::birth && other.clock == Clock::birth)
        return sameTime;
    // No birth time on one side: a folder by its device and inode alone.
    if (isFolder && other.isFolder && clock != Clock::none && other.clock != Clock::none)
        return true;
    // Files need the same kind of clock on both sides. An identity with Clock::none fails here
    // even against itself.
    return clock == Clock::change && other.clock == Clock::change && sameTime;
}

// For a file with change clocks, a rename that moves the time from 100 to 105 still matches here,
// while isSameObject() says no. With a birth time on either side there is nothing to relax.
bool ObjectIdentity::isSameObjectAfterOwnChange(const ObjectIdentity& now) const {
    if (clock == Clock::birth || now.clock == Clock::birth)
        return isSameObject(now);
    return clock == Clock::change && now.clock == Clock::change && device == now.device && inode == now.inode;
}

bool ObjectIdentity::standsAt(const QString& path) const {
    const auto now = at(path);
    return now && now->isSameObject(*this);
}

bool ObjectIdentity::retakenAt(int folder, const QByteArray& name) {
    // A birth time does not move with a rename, so there is nothing to take again.
    if (clock == Clock::birth)
        return false;
    const auto now = at(folder, name);
    // False covers a missing object, another inode and an unchanged time alike, and leaves this
    // identity as it was. One with Clock::none takes the time it finds.
    if (!now || now->device != device || now->inode != inode || now->clock != Clock::change ||
        (now->seconds == seconds && now->nanoseconds == nanoseconds && clock == Clock::change))
        return false;
    *this = *now;
    return true;
}

bool ObjectIdentity::retakenAt(const QString& path) {
    return retakenAt(AT_FDCWD, QFile::encodeName(path));
}

void ObjectIdentity::writeTo(QJsonObject& object) const {
    object.insert(QStringLiteral("device"), QString::number(quint64(device)));
    object.insert(QStringLiteral("inode"), QString::number(quint64(inode)));
    if (isFolder)
        object.insert(kFolderKey, true);
    // Nanoseconds are padded to the nine digits time() insists on: 12 s and 5 ns become
    // "12.000000005".
    if (clock != Clock::none)
        object.insert(clock == Clock::birth ? kBirthKey : kChangeKey,
                      QStringLiteral("%1.%2").arg(seconds).arg(nanoseconds, 9, 10, QLatin1Char('0')));
}

std::optional<ObjectIdentity> ObjectIdentity::readFrom(const QJsonObject& object) {
    const auto device = number(object.value(QStringLiteral("device")));
    const auto inode = number(object.value(QStringLiteral("inode")));
    if (!device || !inode)
        return std::nullopt;
    ObjectIdentity identity;
    identity.device = dev_t(*device);
    identity.inode = ino_t(*inode);
    // An absent key means not a folder, as writeTo() leaves it out then.
    if (object.contains(kFolderKey)) {
        if (!object.value(kFolderKey).isBool())
            return std::nullopt;
        identity.isFolder = object.value(kFolderKey).toBool();
    }
    const bool born = object.contains(kBirthKey);
    if (!born && !object.contains(kChangeKey))
        return identity;
    const auto taken = time(object.value(born ? kBirthKey : kChangeKey));
    if (!taken || (born && object.contains(kChangeKey)))
        return std::nullopt;
    identity.clock = born ? Clock::birth : Clock::change;
    identity.seconds = taken->first;
    identity.nanoseconds = taken->second;
    return identity;
}

// Clock, time and isFolder must stay out of the hash: two folder identities can be equal with
// different clocks and times, and equal keys have to hash alike.
size_t qHash(const ObjectIdentity& identity, size_t seed) {
    return qHashMulti(seed, quint64(identity.device), quint64(identity.inode));
}
