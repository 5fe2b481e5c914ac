#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Every test process runs in a fresh temporary home: HOME, the XDG folders and TMPDIR point into it and the
// keychain service name is unique, all set before any manager exists.
namespace TestEnvironment {

// Set in a child process of a test: the child works in this root (its parent's) instead of a new one, and keeps
// the keychain service name stored there.
constexpr const char* rootVariable = "COBALTWREN_TEST_ROOT";

// The temporary root of this process.
QString root();
QString home();
// A folder under home() for the test's own files (created).
QString scratch(const QString& name);
// Writes `data` to `path`, creating parent folders.
void writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

} // namespace TestEnvironment

// Texts in a failure message as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
