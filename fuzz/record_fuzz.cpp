// The pending-action reader on arbitrary bytes, at a fixed "now": it never crashes, acts only on a fresh record
// with a usable path, and its verdicts agree with the record's timestamp.
#include "FuzzCheck.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {
constexpr double kNow = 1'765'000'000.0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    using Verdict = FileManagerRequests::RecordReading::Verdict;
    const auto reading = FileManagerRequests::readRecord(bytes, kNow);
    if (reading.verdict == Verdict::malformed)
        return 0;
    // Anything but malformed was an object with the three entries of the right types.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    FUZZ_CHECK(object.value(QLatin1String("action")).isString());
    FUZZ_CHECK(object.value(QLatin1String("path")).isString());
    FUZZ_CHECK(object.value(QLatin1String("timestamp")).isDouble());
    const double age = kNow - object.value(QLatin1String("timestamp")).toDouble();
    if (reading.verdict == Verdict::stale)
        FUZZ_CHECK(age >= FileManagerRequests::staleAfterSeconds);
    else
        FUZZ_CHECK(!(age >= FileManagerRequests::staleAfterSeconds));
    if (reading.verdict == Verdict::fresh)
        checkAcceptedPath(reading.path);
    if (reading.verdict == Verdict::unusable)
        FUZZ_CHECK(!FileManagerRequests::isUsablePath(reading.path));
    return 0;
}
