#pragma once

#include "settings/FileLocations.h"

#include <QString>
#include <QStringList>

namespace quorvel {

// What the program was asked for on its command line.
struct CommandLine {
    bool help = false;
    bool version = false;
    FileLocationOptions files;
    QString error;  // not empty when the line could not be read
};

// Reads the arguments (the program's name first). Needs no application
// object, so --help and --version run without a display.
CommandLine ParseCommandLine(const QStringList& arguments);

// The text of --help.
const char* UsageText();

} // namespace quorvel
