#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The context-menu entries that let the common file managers send requests ("Protect", "Unlock", "Lock", "Shred")
// to the application: Nautilus scripts, a Dolphin service menu and Nemo actions, all of which run one small sh
// helper. The helper runs this program, which hands the request to the running application over its private socket
// (SingleInstance), so the application knows it for the user's own menu action; nothing secret is on any command
// line. Each entry names its file manager to the helper (the application knows which of them hand names over exactly),
// and the Nautilus script, which hands a selection over one item at a time, gives every item of one run the same mark
// of its selection (so that "Cancel All" ends the items still to come). There is no registry to ask: an entry counts as
// enabled when our file stands in the file manager's folder under the user's data folder ($XDG_DATA_HOME). These file
// managers reread their folders, so nothing is restarted.
//
// Every file written carries the line "# cobaltwren-entry-version: N". A file that is, byte for byte, what an earlier
// version wrote (the first ones had no such line) is replaced by the current one; a file of ours of an earlier
// version changed by hand is kept, and said so; any other file is the user's (or an empty one that keeps the entry
// away) and is never touched. The helper names this program: one of the current version that names a program which
// can no longer run (a build that is gone), and is otherwise as written, is written again for this one.
//
// The menu entries and the helper they run are one pair: each version of the entries passes what the helpers from a
// given version on take (the fourth entries pass --from and --selection, which the fifth helper first took; the fifth
// Nautilus scripts hand the path over on standard input, which the sixth first took; the fifth Dolphin and Nemo entries
// pass what the fourth did; the sixth entries and the seventh helper pass and take what the fifth and sixth did, and
// leave the folder the file manager shows before anything else). The helper on disk is known by
// its version line (a file without one takes what the first helper took). Entries that the helper on disk would refuse
// are never written: where that helper is kept (changed by hand, or not ours), the entries stay as they are, and the
// report says which file managers' menus then cannot work.
class FileManagerIntegration {
public:
    struct FileManager {
        QString name;       // as the user knows it
        QString executable; // looked for on PATH: the file manager is present when it is found
        QString folder;     // where its entries go
        QStringList files;  // our entries in that folder
    };

    // A present file manager whose entries could not be written.
    struct Failure {
        QString fileManager;
        QString folder;
        QString reason;
    };

    // The version written into the menu entries and into the helper; each is raised whenever that file's content
    // changes.
    static constexpr int entryVersion = 6;
    static constexpr int helperVersion = 7;
    // The first helper version that takes what the entries of `entryVersion` for `fileManager` pass.
    static int helperVersionFor(const QString& fileManager, int entryVersion);
    // The line by which the desktop entry that the application writes is known for its own.
    static constexpr const char* writtenKey = "X-Cobaltwren-Written=true";

    struct Report {
        QStringList written;  // files written by this run, new or in place of older ones of ours
        QStringList replaced; // those of them that replaced an older file of ours
        QStringList kept;     // files of ours of an earlier version, changed by hand: left as they are
        // Menu entries not written, or not brought up to date, because the helper on disk would refuse what they pass.
        QStringList heldBack;
        // The present file managers with entries held back, and those with entries written by this run (by name).
        QStringList heldBackIn;
        QStringList writtenIn;
        // Present file managers whose menus cannot work: an entry of ours there passes what the helper on disk refuses,
        // or is missing because it was held back.
        QStringList notWorking;
        QStringList present;     // present file managers (by name)
        QList<Failure> failures; // one per present file manager left without its entries
        // A desktop entry of the user's own, not ours, that sends cobaltwren: links to another program: its path and
        // that program (empty when its Exec line cannot be read). Empty when the links come here.
        QString linkHandler;
        QString linkProgram;
    };

    // The helper that every entry runs, and the file managers served, for the user's data folder.
    static QString helperPath();
    // The handler of cobaltwren: links that the helper opens: our desktop entry in the user's data folder
    // ($XDG_DATA_HOME/applications) and the user's default applications ($XDG_CONFIG_HOME/mimeapps.list).
    static QString desktopEntryName();
    static QString desktopEntryPath();
    static QString mimeAppsPath();
    static QList<FileManager> fileManagers();

    // Writes the helper and each present file manager's entries where the file is absent or an older one of ours; any
    // other file already there is left alone. With any file manager present, also registers the handler of the
    // links: the desktop entry (running this program) where none is, or where ours names a program that cannot run,
    // and the default in mimeapps.list where no default for them is set. Removes the request token that earlier
    // versions left. Blocking file work: call it off the GUI thread.
    static Report install();
    // install() on a worker thread.
    static QCoro::Task<Report> installInBackground();
};
