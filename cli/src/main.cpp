#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavelin-cli"));
    std::fputs("tavelin-cli\n", stderr);
    return 2;
}
