#pragma once

// The main window's controls as plain values, for testing the rules that
// change them.

#include "ControlIds.h"
#include "Controls.h"

#include <QMap>
#include <QStringList>

namespace quorvel::test {

struct ControlState {
    bool enabled = true;
    bool shown = true;
    bool checked = false;
    QString text;
    int picture = 0;
    int selected = 0;
};

class FakeControls final : public IControls {
public:
    QMap<int, ControlState> state;
    QStringList portItems;

    FakeControls()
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

class RecordedBoxes final : public IMessageBoxes {
public:
    QStringList texts;
    void Show(const QString& text) override { texts << text; }
};

} // namespace quorvel::test
