#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quorvel::sim {

class SimBoard;

// A small window that shows the outputs as lamps and the inputs as switches.
class SimWindow : public QWidget {
    Q_OBJECT
public:
    SimWindow(SimBoard& board, const QString& port);
    void ShowOutputs();
    void ShowInputs();

private:
    SimBoard& m_board;
    QLabel* m_lamps[2];
    QPushButton* m_inputs[2];
};

} // namespace quorvel::sim
