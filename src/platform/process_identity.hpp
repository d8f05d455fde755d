#pragma once
// Whether a process that a pid file names is really the one we expect, before anything signals it:
// the id may have been handed to an unrelated process since the file was written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::platform {

struct ProcessIdentity {
    // Executables the process may run, compared with /proc/PID/exe after resolving links.
    std::vector<std::filesystem::path> programs;
    // Alternatively, file names the executable may have ("mariadbd"; see program_name_matches), for
    // a leftover of another version of the runtime. A process matches when either list matches.
    std::vector<std::string> program_names;
    // An executable matched by file name must lie inside this folder (the install tree the
    // programs come from). Without it no file name counts: a program of the same name installed
    // elsewhere (the user's own PHP, run from the site folder) is never taken for the service.
    std::filesystem::path program_names_inside;
    // The process's working folder must lie inside this folder.
    std::filesystem::path folder;
    // When set, a process whose working folder lies elsewhere matches too when its command line
    // names `folder` right after this option ("-p" for nginx's prefix). Command line and folder are
    // compared as words separated by spaces, so a title that a program wrote over its command line
    // counts as well. It is also all that tells a hidden process (process_hidden) for the service:
    // see process_has_identity.
    std::string folder_option;
    // When set, a process whose working folder lies elsewhere matches too when it holds a socket
    // listening on this TCP port and works inside none of `foreign_folders`. This finds a site's
    // service whose folder (and pid file with it) was moved away: the program from the install tree,
    // our user and the site's own port together name the service; a process working in another
    // site's folder is that site's, whatever port it holds.
    std::uint16_t listening_port = 0;
    std::vector<std::filesystem::path> foreign_folders;
};

// Whether an executable's file name is `name`, or `name` followed by a version of digits and dots
// as packaged builds carry it ("php-cgi8.2" for "php-cgi").
bool program_name_matches(std::string_view name, std::string_view file_name);

// Whether the command line of `pid` names `folder` right after `option` (" {option} {folder} "
// inside " {command line} ", compared as words as for `folder_option`).
bool command_line_names(std::uint32_t pid, const std::string& option, const std::filesystem::path& folder);

// True when `pid` names a process that is alive (not a zombie), runs as our user (real and
// effective id), runs one of the expected programs and works inside the expected folder (or names
// it after `folder_option`, or listens on `listening_port` outside the `foreign_folders`).
// A process of ours that the kernel hides from us (process_hidden: one started from a program file
// that carries capabilities, by an earlier build or as the front proxy) shows neither its program
// nor its folder nor its sockets. It has the identity when its command line names one of the
// expected programs and names `folder` after `folder_option`, as the server started for that folder
// was told (nginx keeps both in its master's title: "nginx: master process /…/nginx -p /site …"),
// or when its parent is such a process, hidden too and in the same process group (that master's
// workers, whose title names nothing). Without `folder_option` no hidden process has the identity.
bool process_has_identity(std::uint32_t pid, const ProcessIdentity& identity);

}  // namespace fennox::platform
