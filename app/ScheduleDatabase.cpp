#include "app/ScheduleDatabase.h"

#include "schedule/ScheduleStore.h"

namespace quorvel {

bool ConnectScheduleDatabase(CScheduleStore& store, const FileLocations& files, QString* problem)
{
    problem->clear();
    if (!files.dataFolder.isEmpty() && !MakePrivateFolder(files.dataFolder, problem))
        return false;
    const QString path = ScheduleDatabasePath(files);
    // SQLite would wait forever on a named pipe there.
    *problem = NotARegularFile(path);
    if (!problem->isEmpty())
        return false;
    return store.OpenDatabase(path).ok();
}

} // namespace quorvel
