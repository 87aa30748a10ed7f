#pragma once

#include <QString>

namespace quorvel {

// Where the program keeps its settings file and its schedule database.
//
// A copy that runs from a folder the user can write (a build tree) keeps the
// settings file by the executable's name rule and the schedule in the working
// directory. An installed copy, whose folder the user cannot write (or that
// lies in the folder it was installed to), keeps both under the user's XDG
// folders. --config and --data-dir override either rule.
struct FileLocations {
    QString settingsFile;  // empty: chosen by the executable's name
    QString dataFolder;    // folder of the schedule database; empty: working directory
};

struct FileLocationOptions {
    QString configFile;  // --config
    QString dataDir;     // --data-dir
};

// $XDG_CONFIG_HOME and $XDG_DATA_HOME, each only when absolute, else the
// usual folders under the home directory.
QString ConfigHome();
QString DataHome();

// Whether the executable at this path is an installed copy: its folder is
// not writable by the user, or is the folder the build installs programs to.
bool IsInstalledCopy(const QString& executablePath);

// The rule above for given inputs; options are made absolute against the
// working directory.
FileLocations ChooseFileLocations(bool installed, const FileLocationOptions& options,
                                  const QString& configHome, const QString& dataHome);

// The same for the running process and its environment.
FileLocations ChooseFileLocations(const FileLocationOptions& options);

// The schedule database's path: SCHEDULE.mdb in the data folder, or in the
// working directory when none is set.
QString ScheduleDatabasePath(const FileLocations& locations);

// Makes the settings file's folder, when one is set, private to the user
// when missing; answers why it could not be, else an empty text. Without its
// folder the settings file reads as empty, as a missing file does.
QString PrepareSettingsFolder(const FileLocations& locations);

// Why the file at path cannot serve as the settings file or the schedule
// database: it is there but is not a regular file (opening a named pipe or a
// device would block the start), it cannot be read, or a part of its path is
// not a folder. A missing file is fine: it is created. Empty when the file
// can be used.
QString CannotUseFile(const QString& path);

// Creates the folder and any missing parents with mode 0700. Folders that
// already exist are left as they are.
bool MakePrivateFolder(const QString& folder, QString* why);

} // namespace quorvel
