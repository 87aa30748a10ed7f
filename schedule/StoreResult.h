#pragma once

#include <QString>

namespace quorvel {

// Outcome of a store operation. A failure carries the database's own error
// code and message; the caller decides how to show it.
struct StoreResult {
    int code = 0;  // 0: success
    QString message;

    bool ok() const { return code == 0; }
    static StoreResult Success() { return {}; }
};

} // namespace quorvel
