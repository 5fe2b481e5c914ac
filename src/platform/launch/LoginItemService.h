#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starting the application at login, through the desktop's autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/cobaltwren.desktop runs this executable with "--login-item". Blocking file work: call it
// off the GUI thread. Writes go through DurableFile, so a crash leaves the old entry or the complete new one.
class LoginItemService {
public:
    static constexpr const char* entryFileName = "cobaltwren.desktop";
    static constexpr const char* loginItemArgument = "--login-item";

    // `executablePath` empty: the running executable.
    explicit LoginItemService(QString executablePath = {});

    // Writes the entry. Throws PlatformError with the system's description; a path the entry cannot carry safely
    // (a line break) is refused before anything is written.
    void registerItem();
    // Removes the entry (absent is success). When a same-named entry in a system folder would then run, writes a
    // user entry with Hidden=true over it instead. Throws PlatformError.
    void unregisterItem();
    // True when the entry in force (the user's, else a same-named system one) parses, is an application, is neither
    // hidden nor switched off, and runs this executable.
    bool isRegistered() const;

    QString executablePath() const { return m_executablePath; }
    QString userEntryPath() const;
    // Same-named entries of the system folders ($XDG_CONFIG_DIRS/autostart), most important first.
    QStringList systemEntryPaths() const;
    // The entry's full text.
    QString entryText() const;

    // The Exec value for `arguments`: each argument in double quotes with `"`, `` ` ``, `$` and `\` escaped and `%`
    // doubled (before the key-file escaping, which entryText() applies).
    static QString execLine(const QStringList& arguments);
    // The arguments of an Exec value (after key-file unescaping); nullopt when the quoting is broken.
    static std::optional<QStringList> parseExecLine(const QString& exec);
    // Key-file value escaping (`\` `\n` `\t` `\r`, a leading space as `\s`) and its reverse.
    static QString escapeValue(const QString& value);
    static QString unescapeValue(const QString& value);

private:
    QString m_executablePath;
};
