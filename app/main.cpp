#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Harbelle");
    QApplication::setQuitOnLastWindowClosed(false);
    return 0;
}
