#pragma once

#include "core/ControlIds.h"
#include "core/Controls.h"

#include <QMap>
#include <QStringList>

namespace quorvel {

// The main window's controls kept as plain values, for running the engine
// without a window: what the rules set is what they read back. The port list
// holds "COM1" ... "COM15" and the empty end marker, as the window's does.
class CMemoryControls final : public IControls {
public:
    struct State {
        bool enabled = true;
        bool shown = true;
        bool checked = false;
        QString text;
        int picture = 0;
        int selected = 0;
    };

    // What every control holds; plain values, open to whoever runs the engine.
    QMap<int, State> state;
    QStringList portItems;

    CMemoryControls()
    {
        for (int n = 1; n <= 15; ++n)
            portItems << QStringLiteral("COM%1").arg(n);
        portItems << QString();
    }

    void SetEnabled(int id, bool enabled) override { state[id].enabled = enabled; }
    void SetShown(int id, bool shown) override { state[id].shown = shown; }
    void SetText(int id, const QString& text) override { state[id].text = text; }
    QString Text(int id) const override { return state.value(id).text; }
    void SetChecked(int id, bool checked) override { state[id].checked = checked; }
    void SetPicture(int id, int pictureId) override { state[id].picture = pictureId; }
    int SelectedItem(int id) const override { return state.value(id).selected; }
    void SelectItem(int id, int index) override { state[id].selected = index; }
    QString ItemText(int, int index) const override { return portItems.value(index); }

    bool Enabled(int id) const { return state.value(id).enabled; }
    QString SelectedPort() const { return portItems.value(SelectedItem(IDC_PORT_LIST)); }
};

} // namespace quorvel
