#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

// What the tests read of the files they make and the operations leave: paths under the test's home, and the names
// and modes that stand on the disk.

// The test process's home (TestEnvironment::home()).
inline QString home() {
    return TestEnvironment::home();
}

// A path as the kernel takes it.
inline QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The permission bits of what stands at `path` (a link's own); 0 when nothing stands there.
inline mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The same for a path the test expects to exist: a failure names it when nothing stands there.
inline mode_t existingModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(native(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Every entry of `folder` by name: hidden ones, sockets, fifos, devices and links that lead nowhere included.
inline QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The files, folders and links that lead somewhere in `folder` by name, hidden ones included: no sockets, fifos,
// devices or links that lead nowhere.
inline QStringList ordinaryEntriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}
