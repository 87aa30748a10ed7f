#pragma once

#include <QStringList>

#include <sqlite3.h>

namespace quorvel::test {

// The rows a query gives on a connection of the test's own, as "|"-joined
// texts, NULL as "NULL".
inline QStringList SqlRows(sqlite3* db, const char* sql)
{
    QStringList rows;
    sqlite3_exec(
        db, sql,
        [](void* out, int n, char** values, char**) {
            QStringList row;
            for (int i = 0; i < n; ++i)
                row << (values[i] ? QString::fromUtf8(values[i]) : QStringLiteral("NULL"));
            static_cast<QStringList*>(out)->append(row.join('|'));
            return 0;
        },
        &rows, nullptr);
    return rows;
}

} // namespace quorvel::test
