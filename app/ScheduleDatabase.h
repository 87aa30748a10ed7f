#pragma once

#include "settings/FileLocations.h"

#include <QString>

#include <optional>

namespace quorvel {

class CScheduleStore;

// Connects the store to SCHEDULE.mdb in the data folder, making the folder
// (private to the user) when missing. Every mode starts so. Answers false
// when there is no database; problem then says why, when the folder could
// not be made or the file is not a regular file. The caller says
// "Connect SCHEDULE.mdb Fail !!" its own way.
bool ConnectScheduleDatabase(CScheduleStore& store, const FileLocations& files, QString* problem);

// For the commands that work on the schedule: connects and opens the
// schedule table; on failure answers the lines to print.
std::optional<QString> OpenScheduleForCommand(CScheduleStore& store, const FileLocations& files);

// For the commands that only read the schedule: as above, but a folder or a
// database that is not there is not created: the answer then says there is
// no schedule in that folder.
std::optional<QString> OpenScheduleForReading(CScheduleStore& store, const FileLocations& files);

} // namespace quorvel
