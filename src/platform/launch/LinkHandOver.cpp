#include "platform/launch/LinkHandOver.h"

#include "platform/base/AppError.h"
#include "platform/base/OpenFileLimit.h"
#include "platform/launch/SingleInstance.h"

#include <QProcess>

#include <cerrno>
#include <cstring>
#include <functional>

#include <unistd.h>

namespace LinkHandOver {

namespace {

// Starts `program` detached when no instance runs, then sends through `send` (which tries again until its deadline:
// the instance just started takes a moment to listen).
bool startAndSend(const QString& program, const QStringList& programArguments,
                  const std::function<bool(SingleInstance&)>& send, QString* failure) {
    try {
        bool running = false;
        {
            // Only a look: the lock is given back before the instance is started.
            SingleInstance probe;
            running = probe.start() == SingleInstance::Role::secondary;
        }
        if (!running) {
            QProcess process;
            process.setProgram(program);
            process.setArguments(programArguments);
            // The application runs for the whole session: it starts in the root folder, never in the folder it was
            // asked from (a working folder keeps a USB stick from being unmounted), and no variable names that one.
            process.setWorkingDirectory(QStringLiteral("/"));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PWD"), QStringLiteral("/"));
            environment.remove(QStringLiteral("OLDPWD"));
            for (const QString& name : environment.keys()) {
                if (name.startsWith(QLatin1String("NAUTILUS_SCRIPT_")) ||
                    name.startsWith(QLatin1String("NEMO_SCRIPT_")))
                    environment.remove(name);
            }
            process.setProcessEnvironment(environment);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            const OpenFileLimit::ChildScope scope;
            if (program.isEmpty() || !process.startDetached()) {
                if (failure)
                    *failure = QStringLiteral("Cobaltwren could not be started.");
                return false;
            }
        }
        SingleInstance instance;
        return send(instance);
    } catch (const AppError& error) {
        if (failure)
            *failure = error.message();
        return false;
    }
}

// The path that the helper writes on the program's input: its bytes and one line feed, read to the end. Nothing when
// the input holds no such path (empty, longer than a path can be, without its line feed, a NUL byte in it).
std::optional<QByteArray> pathFrom(int input) {
    const qsizetype largest = SingleInstance::longestPath + 1;
    QByteArray data;
    char buffer[4096];
    while (data.size() <= largest) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        data.append(buffer, qsizetype(got));
    }
    if (data.size() < 2 || data.size() > largest || !data.endsWith('\n'))
        return std::nullopt;
    data.chop(1);
    if (data.contains('\0'))
        return std::nullopt;
    return data;
}

} // namespace

std::optional<Request> requestOf(int argc, const char* const* argv, int input) {
    if (argc < 3 || std::strcmp(argv[1], requestOption) != 0)
        return std::nullopt;
    // The options come in pairs: an even count of words after WORD holds no path (the path comes on the input).
    const bool pathGiven = (argc - 3) % 2 == 1;
    Request request{QString::fromUtf8(argv[2]), {}, {}, {}};
    if (pathGiven) {
        request.path = QByteArray(argv[3]);
    } else {
        const auto path = pathFrom(input);
        if (!path)
            return std::nullopt;
        request.path = *path;
    }
    // Each option at most once, each with its value.
    for (int i = pathGiven ? 4 : 3; i < argc; i += 2) {
        QString* value = nullptr;
        if (std::strcmp(argv[i], fromOption) == 0)
            value = &request.fileManager;
        else if (std::strcmp(argv[i], selectionOption) == 0)
            value = &request.selection;
        if (!value || !value->isEmpty() || i + 1 >= argc || argv[i + 1][0] == '\0')
            return std::nullopt;
        *value = QString::fromUtf8(argv[i + 1]);
    }
    return request;
}

bool holdsLink(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("cobaltwren:")))
            return true;
    }
    return false;
}

bool handOver(const QStringList& arguments, const QString& program, const QStringList& programArguments,
              int timeoutMs) {
    return startAndSend(
        program, programArguments, [&](SingleInstance& instance) { return instance.forward(arguments, timeoutMs); },
        nullptr);
}

bool handOverRequest(const Request& request, const QString& program, const QStringList& programArguments, int timeoutMs,
                     QString* failure) {
    return startAndSend(
        program, programArguments,
        [&](SingleInstance& instance) { return instance.forwardRequest(request, timeoutMs, failure); }, failure);
}

} // namespace LinkHandOver
