/*
 * Readies a schedule store in steps that build on one another: ConnectScheduleDatabase opens the
 * database, OpenScheduleForCommand also opens its table, and OpenScheduleForReading first checks
 * that the file exists; from the last two an empty answer means the store is ready.
 */
#include "app/ScheduleDatabase.h"

#include "schedule/ScheduleStore.h"

#include <QDir>
#include <QFileInfo>

namespace quorvel {

bool ConnectScheduleDatabase(CScheduleStore& store, const FileLocations& files, QString* problem)
{
    problem->clear();
    if (!files.dataFolder.isEmpty() && !MakePrivateFolder(files.dataFolder, problem))
        return false;
    const QString path = ScheduleDatabasePath(files);
    // SQLite would wait forever on a named pipe there.
    *problem = CannotUseFile(path);
    if (!problem->isEmpty())
        return false;
    // A failure here leaves problem empty, so OpenScheduleForCommand prints the connect message
    // alone, without a "quorvel:" line before it.
    return store.OpenDatabase(path).ok();
}

std::optional<QString> OpenScheduleForCommand(CScheduleStore& store, const FileLocations& files)
{
    const QString connectFail = QStringLiteral("Connect SCHEDULE.mdb Fail !!");
    QString why;
    if (!ConnectScheduleDatabase(store, files, &why))
        return why.isEmpty() ? connectFail : QStringLiteral("quorvel: %1\n%2").arg(why, connectFail);
    if (const StoreResult opened = store.OpenTable(); !opened.ok())
        return opened.message;
    return std::nullopt;
}

std::optional<QString> OpenScheduleForReading(CScheduleStore& store, const FileLocations& files)
{
    const QFileInfo database(ScheduleDatabasePath(files));
    // This must come before connecting, which would make the missing folder.
    if (!database.exists()) {
        return QStringLiteral("quorvel: no schedule in %1")
            .arg(QDir::toNativeSeparators(database.absolutePath()));
    }
    return OpenScheduleForCommand(store, files);
}

} // namespace quorvel
