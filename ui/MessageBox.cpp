#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QPointer>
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

// Boxes run nested event loops: ticks, and so further boxes, go on under
// them. These are the boxes whose loops run now, the innermost last.
QList<QPointer<QMessageBox>>& OpenBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

bool& ClosedForExit()
{
    static bool closed = false;
    return closed;
}

// Runs the box's loop, where CloseMessageBoxesForExit() can end it.
int RunBox(QMessageBox& box)
{
    OpenBoxes().append(&box);
    const auto done = qScopeGuard([&] { OpenBoxes().removeAll(&box); });
    return box.exec();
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
    if (ClosedForExit())
        return;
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
    RunBox(box);
}

bool AskQuestion(const QString& text, const QString& title, QWidget* parent)
{
    if (ClosedForExit())
        return false;
    const MessageBoxCall call{text, title, true};
    if (Handler())
        return Handler()(call);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    return RunBox(box) == QMessageBox::Yes && !ClosedForExit();
}

void CloseMessageBox(const QString& text)
{
    for (const QPointer<QMessageBox>& box : OpenBoxes()) {
        if (box && box->icon() == QMessageBox::Warning && box->text() == text)
            box->done(QMessageBox::Ok);
    }
}

void CloseMessageBoxesForExit()
{
    ClosedForExit() = true;
    // Each loop ends as soon as the code running inside it returns to it.
    for (const QPointer<QMessageBox>& box : OpenBoxes()) {
        if (box)
            box->done(QMessageBox::No);
    }
}

} // namespace quorvel
