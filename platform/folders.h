#pragma once
// Where things live on this machine.
#include <optional>
#include <string>

namespace nabrisk::platform {

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share; none without a home.
std::optional<std::string> user_data_base();

// The app data folder: the user data base joined with the identifier.
std::optional<std::string> app_data_dir();

// $APPDATA, else the user data base, else the temp folder, joined with
// "<identifier>/logs".
std::string logs_dir();

// $TMPDIR or /tmp.
std::string temp_dir();

// The running executable's path as raw bytes ("" when it cannot be read)
// and its folder.
std::string executable_path();
std::string resource_dir();

}  // namespace nabrisk::platform
