#include "app/CommandLine.h"
#include "settings/FileLocations.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace quorvel;

// The program's options and where they put its files.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<bool>("error");
        QTest::newRow("none") << QStringList{} << false << false << "" << "" << false;
        QTest::newRow("-h") << QStringList{"-h"} << true << false << "" << "" << false;
        QTest::newRow("--help") << QStringList{"--help"} << true << false << "" << "" << false;
        QTest::newRow("--version") << QStringList{"--version"} << false << true << "" << "" << false;
        QTest::newRow("both paths") << QStringList{"--config", "a.ini", "--data-dir=/srv/q"}
                                    << false << false << "a.ini" << "/srv/q" << false;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << false << false << "" << "" << true;
        QTest::newRow("config without value") << QStringList{"--config"} << false << false << "" << ""
                                              << true;
        QTest::newRow("empty data dir") << QStringList{"--data-dir="} << false << false << "" << ""
                                        << true;
        QTest::newRow("stray word") << QStringList{"COM3"} << false << false << "" << "" << true;
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        const CommandLine line = ParseCommandLine(QStringList{"quorvel"} + arguments);
        QFETCH(bool, error);
        QCOMPARE(!line.error.isEmpty(), error);
        if (error)
            return;
        QFETCH(bool, help);
        QFETCH(bool, version);
        QFETCH(QString, config);
        QFETCH(QString, dataDir);
        QCOMPARE(line.help, help);
        QCOMPARE(line.version, version);
        QCOMPARE(line.files.configFile, config);
        QCOMPARE(line.files.dataDir, dataDir);
    }

    void locations_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QString>("dataFolder");
        const QString cwd = QDir::currentPath();
        // Empty: the executable's name rule, and the working directory.
        QTest::newRow("build tree") << false << "" << "" << "" << "";
        QTest::newRow("installed") << true << "" << "" << "/home/u/.config/quorvel/MV4613.ini"
                                   << "/home/u/.local/share/quorvel";
        QTest::newRow("build tree, options") << false << "/etc/q.ini" << "/srv/q" << "/etc/q.ini" << "/srv/q";
        QTest::newRow("installed, options") << true << "/etc/q.ini" << "/srv/q" << "/etc/q.ini" << "/srv/q";
        QTest::newRow("installed, relative options") << true << "q.ini" << "data/../d" << cwd + "/q.ini"
                                                     << cwd + "/d";
        QTest::newRow("installed, config only") << true << "/etc/q.ini" << "" << "/etc/q.ini"
                                                << "/home/u/.local/share/quorvel";
    }

    void locations()
    {
        QFETCH(bool, installed);
        QFETCH(QString, config);
        QFETCH(QString, dataDir);
        const FileLocations chosen = ChooseFileLocations(installed, {config, dataDir},
                                                         "/home/u/.config", "/home/u/.local/share");
        QTEST(chosen.settingsFile, "settingsFile");
        QTEST(chosen.dataFolder, "dataFolder");
    }

    void xdgFoldersTakeOnlyAbsolutePaths()
    {
        qputenv("HOME", "/home/u");
        qputenv("XDG_CONFIG_HOME", "/cfg/");
        qputenv("XDG_DATA_HOME", "relative/data");
        QCOMPARE(ConfigHome(), QString("/cfg"));
        QCOMPARE(DataHome(), QString("/home/u/.local/share"));
    }

    void unwritableFolderIsInstalled()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString exe = dir.filePath("quorvel");
        QVERIFY(!IsInstalledCopy(exe));
        if (::geteuid() == 0)
            QSKIP("root may write any folder");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(IsInstalledCopy(exe));
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
