#pragma once

#include "core/MessageList.h"

#include <QObject>
#include <QStringList>

namespace quorvel {

// The window's message list with a tap: every line goes on to the list, and
// the surfaces that show the lines elsewhere (the web page) hear each one
// and can ask for the last few still in the list.
class CMessageFeed final : public QObject, public IMessageList {
    Q_OBJECT
public:
    static constexpr int kKept = 20;

    explicit CMessageFeed(IMessageList& list) : m_list(list) {}

    void Append(const QString& line) override;
    int Count() const override { return m_list.Count(); }
    void DeleteFirst() override;
    void DeleteAll() override;

    // The last lines appended that the list still holds, oldest first.
    const QStringList& Last() const { return m_last; }

signals:
    void appended(const QString& line);

private:
    IMessageList& m_list;
    QStringList m_last;
};

} // namespace quorvel
