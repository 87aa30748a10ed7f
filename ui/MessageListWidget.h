#pragma once

#include "core/MessageList.h"

class QListWidget;

namespace quorvel {

// The message list over the window's list control. The list scrolls only
// up and down; a line wider than the list is cut at its right edge.
class CMessageListWidget final : public IMessageList {
public:
    explicit CMessageListWidget(QListWidget* list);

    void Append(const QString& line) override;
    int Count() const override;
    void DeleteFirst() override;
    void DeleteAll() override;

private:
    QListWidget* m_list;
};

} // namespace quorvel
