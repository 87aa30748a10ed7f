#include "MorvaneApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    quorvel::CMorvaneApp app;
    return app.InitInstance();
}
