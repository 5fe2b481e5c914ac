// The link reader on arbitrary text: it never crashes, accepts only our exact scheme and hands out only usable
// paths; and any usable path, encoded twice as the file-manager helper does, comes back unchanged.
#include "FuzzCheck.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto request = FileManagerRequests::parseUrl(raw)) {
        FUZZ_CHECK(raw.startsWith(QLatin1String("cobaltwren:")));
        FUZZ_CHECK(FileManagerRequests::looksLikeSchemeUrl(raw));
        checkAcceptedPath(request->path);
    }

    if (FileManagerRequests::isUsablePath(raw)) {
        const QByteArray twice = QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(raw)));
        const auto back =
            FileManagerRequests::parseUrl(QStringLiteral("cobaltwren://shred?path=") + QString::fromLatin1(twice));
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->host == QLatin1String("shred"));
        FUZZ_CHECK(back->path == raw);
    }
    return 0;
}
