#pragma once

#include <QString>

namespace quorvel {

// The main window's running log of status lines, as the program's rules see
// it. The window implements it over its list control; tests record the lines.
class IMessageList {
public:
    virtual ~IMessageList() = default;
    virtual void Append(const QString& line) = 0;  // and scroll it into view
    virtual int Count() const = 0;
    virtual void DeleteFirst() = 0;
    virtual void DeleteAll() = 0;
};

} // namespace quorvel
