#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace quorvel {

// Every message box of the program goes through these two functions: an OK
// box with the exclamation icon, and a Yes/No question. The title is the
// application's name unless a question names its own. An OK box whose text is
// already on screen is not raised a second time.
void ShowMessageBox(const QString& text, QWidget* parent = nullptr);
bool AskQuestion(const QString& text, const QString& title, QWidget* parent = nullptr);

// Closes the OK boxes on screen that show this text, as if the user had
// pressed OK: what they said no longer holds.
void CloseMessageBox(const QString& text);

// For the program's end by a signal: closes every box on screen, however
// deeply nested, and from then on no box opens (an OK box returns at once, a
// question answers No), so that nothing waits for a person any more.
void CloseMessageBoxesForExit();

// The application's name as message boxes show it: "Quorvel" when the
// executable runs under its own name, else the executable's base name.
QString ApplicationTitle();

// Tests put a handler here to record each box and answer it instead of a
// person. It gets the text and the title; its answer is used for questions.
struct MessageBoxCall {
    QString text;
    QString title;
    bool question = false;
};
using MessageBoxHandler = std::function<bool(const MessageBoxCall&)>;
// Returns the handler it replaces; an empty handler brings back real boxes.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace quorvel
