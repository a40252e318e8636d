// The folder Benthix loads its sensor interface libraries from, and the checks that keep others' code out of it.
//
// The program and its plug-ins are installed together: the plug-ins lie in a
// folder of their own, found from the program's folder as the build recorded it
// ("../lib/orvek/plugins" beside "bin", or under the multiarch library folder);
// the build tree keeps links to its plug-ins in lib/orvek/plugins. The program's
// other libraries are never scanned. The setting ORVEK_BENTHIX_PLUGIN_DIR names
// another folder in its place (tests, trials).
//
// Loading a library runs its code, so a folder or file that another user could
// have written is refused: the folder and every folder above it must belong to
// this user or to root and be writable by nobody else (a folder with the sticky
// bit, such as /tmp, counts as safe above it); a plug-in file must belong to this
// user or to root, be a regular file (after links) and be writable by nobody else.
#pragma once

#include <string>

namespace benthix {

/// The plug-in folder: the setting when set, else the program's own plug-in folder; absolute, without a trailing "/".
[[nodiscard]] std::string plugin_folder();

/// "" when the folder is safe to load code from, else the reason ("can be written by other users").
[[nodiscard]] std::string unsafe_folder_reason(const std::string& folder);

/// "" when the file is safe to load, else the reason.
[[nodiscard]] std::string unsafe_file_reason(const std::string& path);

}  // namespace benthix
