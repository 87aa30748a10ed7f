#pragma once

// What a controller stands on in a test: a temporary folder with the board
// folder, the settings file and the schedule database, the window's
// stand-ins, and the simulator on COM3 when a test asks for it: its socket
// node, or a Modbus TCP module that COM3 is mapped to. Tests derive from it
// and keep their own message boxes.

#include "core/ControlIds.h"
#include "engine/Controller.h"
#include "tests/FakeClockDisplay.h"
#include "tests/FakeControls.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace quorvel::test {

class ControllerFixture {
protected:
    // A fresh folder from pattern ("/tmp/qvxx-XXXXXX") with the store open
    // and fresh stand-ins; false when any of it fails.
    bool PrepareFolder(const QString& pattern)
    {
        m_dir = std::make_unique<QTemporaryDir>(pattern);
        m_controls = FakeControls();
        m_messages.lines.clear();
        m_timers.running.clear();
        m_syslog = RecordedSyslog();
        m_date.calls.clear();
        m_time.calls.clear();
        m_clock = SettableClock();
        m_modbus = false;
        m_settings = std::make_unique<CSettings>(CPasswordProtector(m_dir->filePath("key")));
        m_settings->SetFilePath(m_dir->filePath("MV4613.ini"));
        m_store = std::make_unique<CScheduleStore>();
        return m_dir->isValid() && QDir().mkpath(NodesFolder()) &&
               m_store->OpenDatabase(m_dir->filePath("SCHEDULE.mdb")).ok() &&
               m_store->OpenTable().ok();
    }

    QString NodesFolder() const { return m_dir->filePath("nodes"); }

    // The simulator serving COM3 of the board folder, or with m_modbus as a
    // Modbus TCP module mapped to COM3 in the settings file; the test program
    // ends when it does not start.
    void StartSimulator()
    {
        m_sim = std::make_unique<SimProcess>();
        if (!m_modbus) {
            if (!m_sim->Start(NodesFolder(), "COM3"))
                qFatal("simulator did not start");
            return;
        }
        const QString address = m_sim->StartModbusTcp();
        if (address.isEmpty() || !MapPort("COM3", address + "?unit=1"))
            qFatal("Modbus simulator did not start");
    }

    // Maps a port to a value in section [Board] of the settings file.
    bool MapPort(const QString& port, const QString& value)
    {
        const QByteArray line = (port + '=' + value + '\n').toUtf8();
        QByteArray content = ReadFile(m_settings->FilePath());
        if (content.contains("[Board]\n"))
            content.replace("[Board]\n", "[Board]\n" + line);
        else
            content.prepend("[Board]\n" + line);
        return WriteFile(m_settings->FilePath(), content);
    }

    CController& MakeController(IMessageBoxes& boxes)
    {
        m_controller = std::make_unique<CController>(
            CController::Window{m_controls, m_messages, boxes, m_timers, m_date, m_time},
            *m_settings, *m_store, m_clock);
        return *m_controller;
    }

    // A controller started as the window starts it, reporting to the recorded
    // syslog, with cycle targets of 5 s and the simulator on COM3 when asked;
    // what the start appended is cleared.
    CController& StartAsWindow(IMessageBoxes& boxes, bool withBoard)
    {
        if (withBoard)
            StartSimulator();
        MakeController(boxes);
        m_controller->SetSyslog(&m_syslog);
        m_controls.SetText(IDC_TIMER, "Timer Start");
        m_controls.SetText(IDC_CYCLE_SECONDS1, "5");
        m_controls.SetText(IDC_CYCLE_SECONDS2, "5");
        m_controller->RefreshTimeFields();
        m_controller->OpenBoardAndStartTimers();
        m_messages.lines.clear();
        m_syslog.sent.clear();
        return *m_controller;
    }

    // A controller over the simulator on COM3 with sections after [Board]'s
    // DeviceDir in the settings file (e.g. "[Outputs]\ninterlock=1\n"), the
    // test's folder as its data folder, its output rules and input links
    // read and the board opened, as a start does.
    CController& StartWithSettings(IMessageBoxes& boxes, const QByteArray& sections)
    {
        if (!m_sim)
            StartSimulator();
        if (!WriteFile(m_settings->FilePath(),
                       "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n" + sections))
            qFatal("settings file not written");
        MakeController(boxes);
        m_controller->SetSyslog(&m_syslog);
        m_controller->SetDataFolder(m_dir->path());
        m_controls.SetText(IDC_TIMER, "Timer Start");
        m_controller->RefreshTimeFields();
        m_controller->StartOutputRules();
        m_controller->StartInputLinks();
        m_controller->OpenBoardAndStartTimers();
        return *m_controller;
    }

    // The controller before the simulator, both before the store.
    void ReleaseAll()
    {
        m_controller.reset();
        m_sim.reset();
        m_store.reset();
        m_dir.reset();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    FakeControls m_controls;
    RecordedMessages m_messages;
    FakeTimers m_timers;
    RecordedDisplay m_date, m_time;
    RecordedSyslog m_syslog;
    SettableClock m_clock;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<SimProcess> m_sim;
    bool m_modbus = false;  // how StartSimulator serves the board
    std::unique_ptr<CController> m_controller;
};

} // namespace quorvel::test
