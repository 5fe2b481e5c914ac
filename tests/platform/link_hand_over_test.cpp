// The command line of the file-manager entries' helper, as this program reads it: the path on standard input (its
// bytes and a line feed), or, from helpers of earlier versions, after the request's word.
#include "platform/launch/LinkHandOver.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The request of `arguments` (after the program's name) with `input` on standard input.
std::optional<LinkHandOver::Request> requestOf(const std::vector<const char*>& arguments, const QByteArray& input) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    // Written from here as the helper's shell does; larger than the pipe holds, a writer of its own would be needed.
    const ssize_t written = ::write(pipe[1], input.constData(), size_t(std::min<qsizetype>(input.size(), 60000)));
    ::close(pipe[1]);
    std::vector<const char*> argv{"cobaltwren", LinkHandOver::requestOption};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto request = written >= 0 ? LinkHandOver::requestOf(int(argv.size()), argv.data(), pipe[0]) : std::nullopt;
    ::close(pipe[0]);
    return request;
}

} // namespace

TEST(LinkHandOver, ThePathComesOnStandardInputOrAfterTheWord) {
    const QByteArray longest = "/" + QByteArray(4095, 'a');
    struct Case {
        const char* what;
        std::vector<const char*> arguments;
        QByteArray input;
        bool taken;
        QByteArray path = {};
        QString fileManager = {};
        QString selection = {};
    };
    const std::vector<Case> cases = {
        {"the path on the input", {"protect"}, "/home/me/plan.txt\n", true, "/home/me/plan.txt"},
        {"with the options",
         {"shred", "--from", "Nautilus", "--selection", "0a1b"},
         "/home/me/a b\n",
         true,
         "/home/me/a b",
         "Nautilus",
         "0a1b"},
        {"a name ending in line breaks, bytes that are not UTF-8",
         {"lock", "--from", "Dolphin"},
         "/home/me/x\xff\n\n\n",
         true,
         "/home/me/x\xff\n\n",
         "Dolphin"},
        {"the longest path", {"unlock"}, longest + "\n", true, longest},
        {"longer than a path can be", {"unlock"}, longest + "a\n", false},
        {"no line feed at its end", {"protect"}, "/home/me/plan.txt", false},
        {"nothing", {"protect"}, "", false},
        {"only a line feed", {"protect"}, "\n", false},
        {"a NUL byte", {"protect"}, QByteArray("/home/a\0b\n", 10), false},
        // Helpers of earlier versions: the path after the word, whatever the input holds.
        {"an earlier helper's path", {"protect", "/home/me/plan.txt"}, "", true, "/home/me/plan.txt"},
        {"an earlier helper's path and options",
         {"protect", "/home/me/plan.txt", "--from", "Nemo"},
         "/elsewhere\n",
         true,
         "/home/me/plan.txt",
         "Nemo"},
        {"an option twice", {"protect", "--from", "Nemo", "--from", "Dolphin"}, "/x\n", false},
        {"an option without its value", {"protect", "--selection", ""}, "/x\n", false},
        {"an unknown option", {"protect", "--path", "/y"}, "/x\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = requestOf(c.arguments, c.input);
        ASSERT_EQ(request.has_value(), c.taken);
        if (!request)
            continue;
        EXPECT_EQ(request->word, QString::fromLatin1(c.arguments.front()));
        EXPECT_EQ(request->path, c.path);
        EXPECT_EQ(request->fileManager, c.fileManager);
        EXPECT_EQ(request->selection, c.selection);
    }
    // Not the helper's command line at all.
    const char* const plain[] = {"cobaltwren", "cobaltwren://unlock?path=%252Fx"};
    EXPECT_FALSE(LinkHandOver::requestOf(2, plain));
}
