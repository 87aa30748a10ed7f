#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSet>

#include <utility>

namespace quorvel {
namespace {

MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

QString ApplicationTitle()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name == QLatin1String("quorvel") || name.isEmpty())
        return QStringLiteral("Quorvel");
    return QFileInfo(name).completeBaseName();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

void ShowMessageBox(const QString& text, QWidget* parent)
{
    // Ticks go on while a box waits for the user; a tick that would raise the
    // same box again (a board that stays away, say) must not pile up boxes.
    static QSet<QString> waiting;
    if (waiting.contains(text))
        return;
    waiting.insert(text);
    const auto done = qScopeGuard([&] { waiting.remove(text); });

    const MessageBoxCall call{text, ApplicationTitle(), false};
    if (Handler()) {
        Handler()(call);
        return;
    }
    QMessageBox box(QMessageBox::Warning, call.title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool AskQuestion(const QString& text, const QString& title, QWidget* parent)
{
    const MessageBoxCall call{text, title, true};
    if (Handler())
        return Handler()(call);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    return box.exec() == QMessageBox::Yes;
}

} // namespace quorvel
