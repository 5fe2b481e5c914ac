#pragma once

#include "app/FileManagerRequests.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken promise is a crash, so that the fuzzer keeps the input that shows it.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "broken promise: %s\n", #condition);                                                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// What every accepted path must be: absolute, NUL-free and already clean.
inline void checkAcceptedPath(const QString& path) {
    FUZZ_CHECK(path.startsWith(QLatin1Char('/')));
    FUZZ_CHECK(!path.contains(QChar(u'\0')));
    FUZZ_CHECK(QDir::cleanPath(path) == path);
    FUZZ_CHECK(!path.contains(QLatin1String("/../")) && !path.endsWith(QLatin1String("/..")));
    FUZZ_CHECK(FileManagerRequests::isUsablePath(path));
}
