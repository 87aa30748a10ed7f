#pragma once

#include <QObject>

#include <functional>

namespace quorvel {

// Hands what worker threads finished back to the thread this object lives
// on. The worker leaves its result under a mutex of the owner's and pokes;
// the poke carries no data, so nothing crosses threads outside that mutex.
class CHandBack final : public QObject {
    Q_OBJECT
public:
    explicit CHandBack(std::function<void()> take) : m_take(std::move(take)) {}

    // Any thread: take runs soon on this object's thread.
    void Poke() { QMetaObject::invokeMethod(this, "Take", Qt::QueuedConnection); }

private slots:
    void Take() { m_take(); }

private:
    std::function<void()> m_take;
};

} // namespace quorvel
