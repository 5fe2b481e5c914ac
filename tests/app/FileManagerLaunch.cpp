#include "FileManagerLaunch.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

namespace FileManagerLaunch {

namespace {

template <typename T> using GPtr = std::unique_ptr<T, void (*)(T*)>;

GPtr<char> owned(char* text) {
    return GPtr<char>(text, [](char* p) { g_free(p); });
}

std::string takeError(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return message;
}

// A word in single quotes, a quote inside written '\'': what Nemo (Quote=single) and KIO put in place of a path.
std::string singleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string joined(const std::vector<std::string>& paths) {
    std::string words;
    for (const std::string& path : paths) {
        if (!words.empty())
            words += ' ';
        words += singleQuoted(path);
    }
    return words;
}

// The Exec value of `group`, unescaped as the key-file reader does.
bool execOf(const std::string& file, const char* group, std::string& exec, std::string& error) {
    GPtr<GKeyFile> keys(g_key_file_new(), g_key_file_free);
    GError* failure = nullptr;
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &failure)) {
        error = takeError(failure);
        return false;
    }
    const auto value = owned(g_key_file_get_string(keys.get(), group, "Exec", &failure));
    if (!value) {
        error = takeError(failure);
        return false;
    }
    exec = value.get();
    return true;
}

std::string keyOf(const std::string& file, const char* group, const char* key) {
    GPtr<GKeyFile> keys(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
        return {};
    const auto value = owned(g_key_file_get_string(keys.get(), group, key, nullptr));
    return value ? value.get() : std::string();
}

// Splits the expanded line as GLib does and runs it, waiting for its end.
Outcome splitAndRun(const std::string& line) {
    Outcome outcome;
    int argc = 0;
    char** argv = nullptr;
    GError* failure = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, &failure)) {
        outcome.error = takeError(failure);
        return outcome;
    }
    GPtr<char*> arguments(argv, [](char** p) { g_strfreev(p); });
    int status = 0;
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      &failure)) {
        outcome.error = takeError(failure);
        return outcome;
    }
    outcome.started = true;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Fills the % codes of `exec` as the file manager does before it splits the line: `field` gives what a code
// becomes (nullopt: a code this player does not know, named after `unknown`), "%%" is "%". Then runs the line.
Outcome expandAndRun(const std::string& exec, const std::function<std::optional<std::string>(char)>& field,
                     const char* unknown) {
    std::string line;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 == exec.size()) {
            line += exec[i];
            continue;
        }
        const char code = exec[++i];
        if (code == '%') {
            line += '%';
        } else if (const auto value = field(code)) {
            line += *value;
        } else {
            Outcome outcome;
            outcome.error = unknown + std::string(1, code);
            return outcome;
        }
    }
    return splitAndRun(line);
}

void recordPid(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<GPid*>(data) = pid;
}

} // namespace

Outcome nemo(const std::string& actionFile, const std::vector<std::string>& paths) {
    Outcome outcome;
    std::string exec;
    if (!execOf(actionFile, "Nemo Action", exec, outcome.error))
        return outcome;
    if (keyOf(actionFile, "Nemo Action", "Quote") != "single") {
        outcome.error = "only Quote=single is played here";
        return outcome;
    }
    // Nemo fills the tokens of the line as written; what a token becomes is not read again.
    return expandAndRun(
        exec, [&](char code) { return code == 'F' ? std::optional(joined(paths)) : std::nullopt; },
        "a token this player does not know: %");
}

Outcome dolphin(const std::string& serviceMenu, const std::string& action, const std::vector<std::string>& paths) {
    Outcome outcome;
    std::string exec;
    const std::string group = "Desktop Action " + action;
    if (!execOf(serviceMenu, group.c_str(), exec, outcome.error))
        return outcome;
    const auto field = [&](char code) -> std::optional<std::string> {
        if (code == 'f')
            return paths.empty() ? std::string() : singleQuoted(paths.front());
        if (code == 'F')
            return joined(paths);
        return std::nullopt;
    };
    return expandAndRun(exec, field, "a field code this player does not know: %");
}

Outcome nautilus(const std::string& script, const std::string& folder, const std::vector<std::string>& uris) {
    Outcome outcome;
    std::string commandLine = owned(g_shell_quote(script.c_str())).get();
    std::string uriList;
    std::string pathList;
    for (const std::string& uri : uris) {
        uriList += uri + "\n";
        const auto path = owned(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        // A local item is named relative to the folder shown; any other by its URI.
        const auto name = owned(path ? g_path_get_basename(path.get()) : g_strdup(uri.c_str()));
        commandLine += " ";
        commandLine += owned(g_shell_quote(name.get())).get();
        if (path)
            pathList += std::string(path.get()) + "\n";
    }

    GError* failure = nullptr;
    GPtr<GAppInfo> application(
        g_app_info_create_from_commandline(commandLine.c_str(), nullptr, G_APP_INFO_CREATE_NONE, &failure),
        [](GAppInfo* p) { g_object_unref(p); });
    if (!application) {
        outcome.error = takeError(failure);
        return outcome;
    }
    GPtr<GAppLaunchContext> context(g_app_launch_context_new(), [](GAppLaunchContext* p) { g_object_unref(p); });
    g_app_launch_context_setenv(context.get(), "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", pathList.c_str());
    g_app_launch_context_setenv(context.get(), "NAUTILUS_SCRIPT_SELECTED_URIS", uriList.c_str());
    g_app_launch_context_setenv(context.get(), "NAUTILUS_SCRIPT_CURRENT_URI", uriOf(folder).c_str());

    // The launch Nautilus makes (g_app_info_launch), with the child kept so that its end can be waited for. Nautilus
    // goes into the folder it shows for the launch, and back: the script starts there.
    GPid pid = 0;
    const auto previous = owned(g_get_current_dir());
    if (::chdir(folder.c_str()) != 0) {
        outcome.error = "cannot enter " + folder;
        return outcome;
    }
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(application.get()), nullptr, context.get(),
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, recordPid, &pid, &failure);
    if (::chdir(previous.get()) != 0 && launched)
        outcome.error = "cannot go back to " + std::string(previous.get());
    if (!launched) {
        outcome.error = takeError(failure);
        return outcome;
    }
    outcome.started = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string uriOf(const std::string& path) {
    GPtr<GFile> file(g_file_new_for_path(path.c_str()), [](GFile* p) { g_object_unref(p); });
    return owned(g_file_get_uri(file.get())).get();
}

} // namespace FileManagerLaunch
