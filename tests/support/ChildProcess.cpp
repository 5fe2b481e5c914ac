/*
 * Keeps a table of child test bodies, filled by CHILD_TEST while statics are initialised, and
 * turns the one the environment names into a GoogleTest test. registerRequestedBody() must
 * therefore run after those initialisers and before the tests start.
 */
#include "support/ChildProcess.h"

#include <QByteArray>
#include <QMap>

#include <cstdio>

namespace ChildProcess {

namespace {

struct Body {
    QByteArray suite;
    QByteArray name;
    QByteArray file;
    int line = 0;
    std::function<::testing::Test*()> factory;
};

// Function-local, so the map exists for the first registration whichever source file's statics are
// initialised first.
QMap<QString, Body>& bodies() {
    static QMap<QString, Body> all;
    return all;
}

} // namespace

bool registerBody(const char* suite, const char* name, const char* file, int line,
                  std::function<::testing::Test*()> factory) {
    // The key has GoogleTest's own "Suite.Name" form, so the requested name also serves as the
    // filter.
    bodies().insert(QString::fromLatin1(suite) + QLatin1Char('.') + QString::fromLatin1(name),
                    Body{suite, name, file, line, std::move(factory)});
    return true;
}

bool registerRequestedBody() {
    const QString requested = qEnvironmentVariable(bodyVariable);
    if (requested.isEmpty())
        return true;
    // A child of the child names its own body.
    qunsetenv(bodyVariable);
    const auto found = bodies().constFind(requested);
    if (found == bodies().constEnd()) {
        std::fprintf(stderr, "no child body %s in this program\n", qPrintable(requested));
        return false;
    }
    const Body& body = *found;
    ::testing::RegisterTest(body.suite.constData(), body.name.constData(), nullptr, nullptr, body.file.constData(),
                            body.line, body.factory);
    GTEST_FLAG_SET(filter, requested.toStdString());
    return true;
}

} // namespace ChildProcess
