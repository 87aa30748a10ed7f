#pragma once

#include "core/Controls.h"
#include "core/MessageList.h"

#include <cstdio>

namespace quorvel {

// Without a window, what the window would show goes to standard error, one
// line each, with the syslog priority in front as journald reads it: <6>
// (informational) for a message-list line, <3> (error) for a message box.
// Nothing waits for a person.
class CStderrMessages final : public IMessageList {
public:
    explicit CStderrMessages(std::FILE* out = stderr) : m_out(out) {}
    void Append(const QString& line) override;
    // The list only counts its lines, so that trimming works as in the window.
    int Count() const override { return m_count; }
    void DeleteFirst() override;
    void DeleteAll() override { m_count = 0; }

private:
    std::FILE* m_out;
    int m_count = 0;
};

class CStderrBoxes final : public IMessageBoxes {
public:
    explicit CStderrBoxes(std::FILE* out = stderr) : m_out(out) {}
    void Show(const QString& text) override;

private:
    std::FILE* m_out;
};

// One text as lines with the priority in front; a text of several lines
// gives one line each.
void WritePrioritised(std::FILE* out, int priority, const QString& text);

} // namespace quorvel
