#include "app/ScheduleDatabase.h"

#include "schedule/ScheduleStore.h"

namespace quorvel {

bool ConnectScheduleDatabase(CScheduleStore& store, const FileLocations& files, QString* folderProblem)
{
    folderProblem->clear();
    if (!files.dataFolder.isEmpty() && !MakePrivateFolder(files.dataFolder, folderProblem))
        return false;
    return store.OpenDatabase(ScheduleDatabasePath(files)).ok();
}

} // namespace quorvel
