#include <QtTest>
class T : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};
QTEST_APPLESS_MAIN(T)
#include "test_schedule_executor.moc"
