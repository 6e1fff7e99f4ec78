// The fixed paths of the scripted clients, and their safe creation: the
// paths sit in a folder every user of the host can write, so they are
// created and opened without following a symbolic link planted there.
#pragma once

#include <string>

namespace ledgra::clients {

// The log file every context of the scripted clients names:
// $LEDGRA_CLIENT_LOGFILE when set (tests give each run its own), else
// "/tmp/logfile.log".
std::string client_logfile();

// The logs directory of the job-runner simulator's server:
// $LEDGRA_MIMIC_LOGSDIR when set, else "/tmp/new_ledgra/".
std::string mimic_logsdir();

// Creates the log file when it is missing and keeps what it holds
// (opened for appending only). OSError when the path is a symbolic link
// or anything but a regular file, or cannot be opened.
void ensure_client_logfile(const std::string& path);

// Creates the directory (its parent must exist) or accepts an existing
// one of this user. OSError when the path is a symbolic link, not a
// directory, or a directory of another user (who could plant links in it).
void ensure_own_directory(const std::string& path);

}  // namespace ledgra::clients
