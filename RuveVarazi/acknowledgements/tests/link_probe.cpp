// Links what the program links, so that its dynamic section can be checked
// against the acknowledgements list before the program itself exists.
#include <QApplication>

#include "acknowledgements/AcknowledgementsWindow.h"
#include "mainwindow/MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1) fm::ui::AcknowledgementsWindowController::show();
    return 0;
}
