#pragma once

namespace cmd {

// The default user name and password of the server settings, from the build settings.
inline constexpr const char* DefaultUsername = QZ_DEFAULT_USERNAME;
inline constexpr const char* DefaultPassword = QZ_DEFAULT_PASSWORD;

// Writes the default configuration file of a first run (folder 0700, file 0600);
// throws platform::errors::Error.
void writeDefaultConfigFile();

}  // namespace cmd
