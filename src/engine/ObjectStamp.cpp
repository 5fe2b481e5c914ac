/*
 * Takes a stamp of a file-system object with statx and turns it into JSON text and back. Both ways
 * of looking, by path or by descriptor, go through look() and then stampOf(), which picks the time
 * that identifies the object. Comparisons take a fresh stamp and hold it against the kept one.
 * Reading back is strict: digits() underlies each number, and one malformed part refuses the whole
 * record rather than yielding a stamp with a guessed value.
 */
#include "engine/ObjectStamp.h"

#include "platform/FaultPoints.h"

#include <QFile>
#include <QStringList>

#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString kBirthKey = QStringLiteral("birthTime");
const QString kChangeKey = QStringLiteral("changeTime");

// Passing `flags` replaces the default, so a caller by name keeps AT_SYMLINK_NOFOLLOW and gets the
// link itself. An empty name is let through only with AT_EMPTY_PATH, where statx looks at the
// descriptor instead of a name.
std::optional<struct statx> look(int folder, const QByteArray& name, int flags = AT_SYMLINK_NOFOLLOW) {
    struct statx stx {};
    if ((name.isEmpty() && !(flags & AT_EMPTY_PATH)) ||
        ::statx(folder, name.constData(), flags, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &stx) != 0)
        return std::nullopt;
    // A file system without birth times (NFS, older tmpfs, ext4 with small inodes) leaves the bit out; tests
    // emulate one by refusing "statx.btime".
    if (FaultPoints::refusal(QStringLiteral("statx.btime")) != 0)
        stx.stx_mask &= ~unsigned(STATX_BTIME);
    return stx;
}

// Decimal digits only, and at least one: no sign, space, base prefix or trailing byte (QString's own parsing takes
// "12\u0000x" as 12 and " 1" as 1), and no value past 64 bits. A number is read only as it is written: "012" is not
// 12. `fixedWidth` digits (nanoseconds) keep their leading zeros.
std::optional<quint64> digits(QStringView text, bool fixedWidth = false) {
    if (text.isEmpty() || (!fixedWidth && text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const unsigned digit = c.unicode() - '0';
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit 5 still fits (the 64-bit maximum), while 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<quint64> number(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return digits(value.toString());
}

// "<seconds>.<nanoseconds>", both in digits, the nanoseconds nine of them as written; a time before 1970 keeps
// its sign.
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
    // Exactly nine digits, so the fraction needs no scaling: "5.000000007" is 5 s and 7 ns, and
    // "5.7" is refused rather than read as 7 ns.
    const auto nanoseconds = fraction.size() == 9 ? digits(fraction, true) : std::nullopt;
    // "-0" is not how zero is written.
    if (!whole || !nanoseconds || *whole > quint64(std::numeric_limits<qint64>::max()) || (negative && *whole == 0))
        return std::nullopt;
    // Only the seconds carry the sign; the nanoseconds count forward from them, as in statx.
    // "-3.500000000" becomes -3 and 500000000, two and a half seconds before 1970.
    return std::pair(negative ? -qint64(*whole) : qint64(*whole), qint64(*nanoseconds));
}

std::optional<ObjectStamp> stampOf(const std::optional<struct statx>& stx) {
    if (!stx)
        return std::nullopt;
    ObjectStamp stamp;
    stamp.device = makedev(stx->stx_dev_major, stx->stx_dev_minor);
    stamp.inode = stx->stx_ino;
    // The returned mask, not the request, tells which times were filled in. Birth time comes first
    // because later writes and renames leave it alone; with neither bit set the clock stays none.
    if (stx->stx_mask & STATX_BTIME) {
        stamp.clock = ObjectStamp::Clock::birth;
        stamp.seconds = stx->stx_btime.tv_sec;
        stamp.nanoseconds = stx->stx_btime.tv_nsec;
    } else if (stx->stx_mask & STATX_CTIME) {
        stamp.clock = ObjectStamp::Clock::change;
        stamp.seconds = stx->stx_ctime.tv_sec;
        stamp.nanoseconds = stx->stx_ctime.tv_nsec;
    }
    return stamp;
}

} // namespace

std::optional<ObjectStamp> ObjectStamp::at(const QString& path) {
    return at(AT_FDCWD, QFile::encodeName(path));
}

std::optional<ObjectStamp> ObjectStamp::at(int folder, const QByteArray& name) {
    return stampOf(look(folder, name));
}

std::optional<ObjectStamp> ObjectStamp::of(int fd) {
    return stampOf(look(fd, QByteArray(""), AT_EMPTY_PATH));
}

bool ObjectStamp::standsAt(const QString& path) const {
    // The defaulted comparison would find two timeless stamps of one inode equal, so this test
    // must come first to keep a reused inode number from matching.
    if (clock == Clock::none)
        return false;
    const auto now = at(path);
    return now && *now == *this;
}

bool ObjectStamp::takeChangeTimeAt(const QString& path) {
    if (clock == Clock::birth)
        return false;
    const auto now = at(path);
    // Device and inode must still agree, or the stamp would move to whatever replaced the object.
    // An equal stamp returns false too, so true means there is something new to save.
    if (!now || now->device != device || now->inode != inode || now->clock != Clock::change || *now == *this)
        return false;
    *this = *now;
    return true;
}

void ObjectStamp::writeTo(QJsonObject& object) const {
    object.insert(QStringLiteral("device"), QString::number(quint64(device)));
    object.insert(QStringLiteral("inode"), QString::number(quint64(inode)));
    // A stamp without a time writes neither key, which readFrom() takes as clock none. The
    // nanoseconds are padded to the nine digits time() insists on: 5 s and 7 ns give
    // "5.000000007".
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
    // Presence of the key decides, not its value: a null or a number under it goes on to time()
    // and refuses the record, instead of passing as a record without a time.
    const bool born = object.contains(kBirthKey);
    if (!born && !object.contains(kChangeKey))
        return stamp;
    const auto taken = time(object.value(born ? kBirthKey : kChangeKey));
    if (!taken || (born && object.contains(kChangeKey)))
        return std::nullopt;
    stamp.clock = born ? Clock::birth : Clock::change;
    stamp.seconds = taken->first;
    stamp.nanoseconds = taken->second;
    return stamp;
}
