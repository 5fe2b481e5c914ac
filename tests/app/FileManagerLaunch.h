#pragma once

// The file managers' own ways of running one of our entries, through the same GLib calls they make: the command
// line each builds from an entry, split and started without any shell of ours. Plain C++ on purpose: GLib's
// headers and Qt's keywords do not mix in one file.
#include <string>
#include <vector>

namespace FileManagerLaunch {

struct Outcome {
    bool started = false; // the command line was read and the program started
    int exitCode = -1;    // when it ran: its exit code (-1 when it did not exit normally)
    std::string error;    // when it did not start: why
};

// Nemo 5.6: the action's Exec (read as a key file), where %F becomes the selected paths separated by spaces, each
// wrapped in single quotes with a quote inside written '\'' (Quote=single); the line is then split by
// g_shell_parse_argv and the program run.
Outcome nemo(const std::string& actionFile, const std::vector<std::string>& paths);

// Dolphin (KIO): the Exec of the service menu's action, where %f (the first path) and %F (all of them) become
// words quoted as KIO quotes them, in single quotes with a quote inside written '\''; the line is split as a shell
// splits it and the program run.
Outcome dolphin(const std::string& serviceMenu, const std::string& action, const std::vector<std::string>& paths);

// Nautilus 43: the quoted script followed by the quoted names of the selected items, made into an application by
// g_app_info_create_from_commandline and launched with NAUTILUS_SCRIPT_SELECTED_URIS,
// NAUTILUS_SCRIPT_SELECTED_FILE_PATHS (local items) and NAUTILUS_SCRIPT_CURRENT_URI set in the launch context, from
// inside `folder` (the folder shown), as Nautilus launches it.
Outcome nautilus(const std::string& script, const std::string& folder, const std::vector<std::string>& uris);

// The URI Nautilus lists for a local path (g_file_get_uri).
std::string uriOf(const std::string& path);

} // namespace FileManagerLaunch
