#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// What the benches share: the peak resident memory of the process, room in /dev/shm, the usual counters, the median of
// the rounds and a warm page cache.
namespace BenchSupport {

constexpr qint64 MiB = 1 << 20;

// Resets the kernel's record of the peak resident set, so each benchmark reports its own peak.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // kB
    }
    return 0;
}

inline qint64 freeBytes(const QString& path) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// Whether /dev/shm has room for `bytes` and a margin; else the benchmark is skipped with a reason.
inline bool roomFor(benchmark::State& state, qint64 bytes) {
    if (freeBytes(QStringLiteral("/dev/shm")) > bytes + 64 * MiB)
        return true;
    state.SkipWithError("not enough room in /dev/shm");
    return false;
}

// The rate over `bytes` per iteration and the peak resident memory.
inline void report(benchmark::State& state, qint64 bytes) {
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_RSS_MiB"] = peakResidentMiB();
}

// Writes a file of `size` bytes of varied content, 1 MiB at a time.
inline void writeVariedFile(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 11);
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), qMin<qint64>(block.size(), size - done));
}

// Blocks of 1 MiB of random-looking bytes, the same in every run: a xorshift sequence, one 64-bit word at a time,
// carried on from block to block.
class RandomBlocks {
public:
    // The next block.
    const char* next() {
        for (auto& word : m_block) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            word = m_state;
        }
        return reinterpret_cast<const char*>(m_block.data());
    }

private:
    std::vector<quint64> m_block = std::vector<quint64>(MiB / sizeof(quint64));
    quint64 m_state = 0x9E3779B97F4A7C15ull;
};

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads `path` whole, so that a step finds it in the page cache as a user's just-saved file is. A file that cannot be
// opened ends the bench.
inline void warm(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), std::strerror(errno));
        std::exit(1);
    }
    const std::unique_ptr<char[]> buffer(new char[MiB]);
    while (::read(fd, buffer.get(), MiB) > 0) {
    }
    ::close(fd);
}

} // namespace BenchSupport
