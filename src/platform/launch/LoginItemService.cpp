/*
 * Keeps an autostart entry for the program and tells whether the entry in force would start it.
 * Writing passes the command through two layers, execLine() for the quoting and escapeValue() for
 * the key file; reading undoes them in reverse, unescapeValue() inside parseDesktopEntry() and
 * then parseExecLine(). A user entry masks the system ones of the same name, which both removal
 * and the registration check take into account. The object holds just the executable's path, so
 * each call looks at the disk afresh.
 */
#include "platform/launch/LoginItemService.h"

#include "platform/base/AppError.h"
#include "platform/fs/DurableFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <unistd.h>

namespace {

// Largest entry isRegistered() will parse, in bytes; a bigger file counts as not registered.
constexpr qint64 maximumEntrySize = 64 * 1024;

QString autostartFolder(const QString& configFolder) {
    return configFolder + QStringLiteral("/autostart");
}

// The keys of the [Desktop Entry] group, unescaped; nullopt when the file is not a well-formed desktop entry.
std::optional<QMap<QString, QString>> parseDesktopEntry(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // A key may carry one bracketed suffix, as in Name[de].
    static const QRegularExpression keyPattern(QStringLiteral("^[A-Za-z0-9-]+(\\[[^\\]=]+\\])?$"));
    QMap<QString, QString> entries;
    QStringList groups;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']')))
                return std::nullopt;
            const QString group = trimmed.mid(1, trimmed.size() - 2);
            // A group that appears twice makes the whole file malformed, as does an empty group
            // name.
            if (group.isEmpty() || groups.contains(group))
                return std::nullopt;
            // The first group must be the main one; comments and blank lines may precede it.
            if (groups.isEmpty() && group != QLatin1String("Desktop Entry"))
                return std::nullopt;
            groups << group;
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them: "Exec=app a=b"
        // gives the value "app a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (groups.isEmpty() || equals < 0)
            return std::nullopt;
        const QString key = line.left(equals).trimmed();
        if (!keyPattern.match(key).hasMatch())
            return std::nullopt;
        // Keys of later groups are dropped, but only after the syntax checks above: a broken line
        // there still rejects the file. The duplicate check below therefore concerns the first
        // group alone.
        if (groups.size() > 1)
            continue;
        if (entries.contains(key))
            return std::nullopt;
        QString value = line.mid(equals + 1);
        // Blanks after the equals sign go before unescaping, so a leading space written as \s
        // survives. Trailing blanks stay part of the value.
        while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t')))
            value.remove(0, 1);
        entries.insert(key, LoginItemService::unescapeValue(value));
    }
    if (groups.isEmpty())
        return std::nullopt;
    return entries;
}

bool isExecEscaped(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// Resolves symbolic links and gives an empty string for a path that does not exist, which
// isRegistered() has to rule out before comparing.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// With an empty path the QCoreApplication object must already exist, since the location is asked
// from it.
LoginItemService::LoginItemService(QString executablePath)
    : m_executablePath(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executablePath)) {
}

QString LoginItemService::userEntryPath() const {
    return autostartFolder(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) + QLatin1Char('/') +
           QLatin1String(entryFileName);
}

// An unset or empty variable means /etc/xdg. The order of the list is kept, as isRegistered()
// takes the first entry that exists: "/a:b:/c" yields the files under /a and /c.
QStringList LoginItemService::systemEntryPaths() const {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList paths;
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries are not part of the search path.
        if (QDir::isAbsolutePath(dir))
            paths << autostartFolder(dir) + QLatin1Char('/') + QLatin1String(entryFileName);
    }
    return paths;
}

// Quoting comes first, then key-file escaping, so a backslash added by the first is doubled by the
// second: /opt/a$b becomes "/opt/a\$b" in quotes and is stored as "/opt/a\\$b".
QString LoginItemService::entryText() const {
    const QString exec = execLine({m_executablePath, QString::fromLatin1(loginItemArgument)});
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Cobaltwren\n"
                          "Exec=") +
           escapeValue(exec) +
           QStringLiteral("\n"
                          "Icon=cobaltwren\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

void LoginItemService::registerItem() {
    // The entry runs its Exec line at every login: a path it cannot carry faithfully is refused.
    if (m_executablePath.isEmpty() || !QDir::isAbsolutePath(m_executablePath))
        throw PlatformError(QStringLiteral("The program's location is unknown"));
    if (m_executablePath.contains(QLatin1Char('\n')) || m_executablePath.contains(QLatin1Char('\r')))
        throw PlatformError(QStringLiteral("The program's path contains a line break, which an autostart entry "
                                           "cannot hold"));
    const QString path = userEntryPath();
    // The autostart folder may not exist yet; mkpath also succeeds when it does.
    QDir().mkpath(QFileInfo(path).absolutePath());
    Durable::writeFile(path, entryText().toUtf8(), 0644);
}

// One existing system entry is enough to choose hiding over removal, and the user's file is then
// replaced whether or not it was there before. Only without any system entry is the file unlinked.
void LoginItemService::unregisterItem() {
    const QString path = userEntryPath();
    for (const QString& systemPath : systemEntryPaths()) {
        if (!QFileInfo::exists(systemPath))
            continue;
        // Removing ours would let the system's entry run: hide it instead.
        QDir().mkpath(QFileInfo(path).absolutePath());
        Durable::writeFile(path, QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Cobaltwren\nHidden=true\n"),
                           0644);
        return;
    }
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0) {
        // Saved at once, because building the message below could change errno.
        const int error = errno;
        if (error == ENOENT)
            return;
        throw PlatformError::fromErrno(QStringLiteral("Could not remove %1").arg(path), error);
    }
    // Unlinking changes the folder rather than the file, so the folder is what gets synced.
    Durable::syncDirectory(QFileInfo(path).absolutePath());
}

// Answers false for whatever cannot be opened, parsed or resolved; nothing is thrown here for a
// broken entry.
bool LoginItemService::isRegistered() const {
    QString inForce;
    const QString user = userEntryPath();
    // The user's file decides alone once it exists: if it is hidden or malformed, the system
    // entries are not consulted.
    if (QFileInfo::exists(user)) {
        inForce = user;
    } else {
        for (const QString& systemPath : systemEntryPaths()) {
            if (QFileInfo::exists(systemPath)) {
                inForce = systemPath;
                break;
            }
        }
    }
    if (inForce.isEmpty())
        return false;
    QFile file(inForce);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asks for one byte more than allowed, so an oversized file shows itself without being read
    // whole.
    const QByteArray bytes = file.read(maximumEntrySize + 1);
    if (bytes.size() > maximumEntrySize)
        return false;
    const std::optional<QMap<QString, QString>> entry = parseDesktopEntry(bytes);
    if (!entry)
        return false;
    if (entry->value(QStringLiteral("Type")) != QLatin1String("Application"))
        return false;
    // A missing key yields an empty string, so an entry without Hidden or the GNOME key counts as
    // visible and switched on.
    if (entry->value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    if (entry->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return false;
    const std::optional<QStringList> arguments = parseExecLine(entry->value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty())
        return false;
    // A bare name such as "cobaltwren" is looked up in PATH; anything with a slash is used as it
    // stands.
    QString program = arguments->first();
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    const QString ours = canonical(m_executablePath);
    // Both sides are resolved, so a link to the executable matches. The emptiness test keeps two
    // missing files from comparing equal.
    return !ours.isEmpty() && canonical(program) == ours;
}

// Quotes every argument, even plain ones, so spaces need no special case: "a b" and "50%" come out
// as "a b" "50%%".
QString LoginItemService::execLine(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments) {
        QString text = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (isExecEscaped(c))
                text += QLatin1Char('\\');
            if (c == QLatin1Char('%'))
                text += QLatin1Char('%');
            text += c;
        }
        text += QLatin1Char('"');
        quoted << text;
    }
    return quoted.join(QLatin1Char(' '));
}

// Walks the text once with two flags: `quoted` inside double quotes, `inArgument` once the current
// argument has begun, even if it is still empty. Quoted and bare pieces that touch form one
// argument, so "a"b gives ab.
std::optional<QStringList> LoginItemService::parseExecLine(const QString& exec) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        const QChar next = i + 1 < exec.size() ? exec.at(i + 1) : QChar();
        // Handled before the quote state, so percent signs mean the same inside and outside
        // quotes. A lone one at the end is an error.
        if (c == QLatin1Char('%')) {
            // "%%" is a literal percent sign; a field code (%f, %u, ...) expands to nothing at login.
            if (next == QLatin1Char('%'))
                current += QLatin1Char('%');
            else if (next.isNull())
                return std::nullopt;
            inArgument = true;
            ++i;
            continue;
        }
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && isExecEscaped(next)) {
                // Inside quotes a backslash escapes only the characters execLine() escapes; before
                // any other it stays as text.
                current += next;
                ++i;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // A run of blanks ends at most one argument, so repeated spaces add no empty ones.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Set at the opening quote so that "" counts as an empty argument.
            inArgument = true;
        } else if (c == QLatin1Char('\\') && !next.isNull()) {
            current += next;
            inArgument = true;
            ++i;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments << current;
    return arguments;
}

// Only a space at the very start needs \s, because the reader strips leading blanks; inner spaces
// stay as they are.
QString LoginItemService::escapeValue(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            text += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            text += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            text += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            text += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            text += QStringLiteral("\\s");
        else
            text += c;
    }
    return text;
}

// Goes left to right and consumes each pair once, so an escaped backslash followed by n gives a
// backslash and an n, not a line feed. Unknown escapes and a lone backslash at the end are kept
// unchanged.
QString LoginItemService::unescapeValue(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            text += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else
            text += QLatin1Char('\\') + QString(next);
    }
    return text;
}
