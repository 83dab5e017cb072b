#pragma once

namespace cmd {

// Writes the default configuration file of a first run (folder 0700, file 0600);
// throws platform::errors::Error.
void writeDefaultConfigFile();

}  // namespace cmd
