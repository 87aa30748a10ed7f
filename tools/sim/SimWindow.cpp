/*
 * Shows a board's two outputs as lamps and its two inputs as toggle buttons. The window keeps no
 * state of its own: a click is handed to the board and the buttons are then redrawn from what the
 * board reports. Whoever changes the board elsewhere must call ShowOutputs or ShowInputs to bring
 * the picture up to date.
 */
#include "tools/sim/SimWindow.h"

#include "tools/sim/SimBoard.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace quorvel::sim {

SimWindow::SimWindow(SimBoard& board, const QString& port) : m_board(board)
{
    setWindowTitle(QStringLiteral("Quorvel board simulator - %1").arg(port));
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < 2; ++i) {
        grid->addWidget(new QLabel(QStringLiteral("Power%1").arg(i + 1)), 0, i);
        m_lamps[i] = new QLabel;
        m_lamps[i]->setFixedSize(40, 40);
        grid->addWidget(m_lamps[i], 1, i, Qt::AlignCenter);
        m_inputs[i] = new QPushButton;
        m_inputs[i]->setCheckable(true);
        connect(m_inputs[i], &QPushButton::toggled, this, [this, i](bool on) {
            m_board.SetInput(i + 1, on);
            ShowInputs();
        });
        grid->addWidget(m_inputs[i], 2, i);
    }
    ShowOutputs();
    ShowInputs();
}

void SimWindow::ShowOutputs()
{
    for (int i = 0; i < 2; ++i) {
        const char* colour = m_board.Output(i + 1) ? "#2ec24a" : "#555555";
        m_lamps[i]->setStyleSheet(
            QStringLiteral("background:%1; border-radius:20px; border:2px solid #222;").arg(colour));
    }
}

void SimWindow::ShowInputs()
{
    for (int i = 0; i < 2; ++i) {
        const bool on = m_board.InputOn(i + 1);
        // Without the blocker, setChecked would emit toggled on a change and come back through
        // SetInput and ShowInputs.
        const QSignalBlocker block(m_inputs[i]);
        m_inputs[i]->setChecked(on);
        m_inputs[i]->setText(QStringLiteral("Input%1: %2").arg(i + 1).arg(on ? "ON" : "OFF"));
    }
}

} // namespace quorvel::sim
