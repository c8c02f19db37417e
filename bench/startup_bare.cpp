// The baselines of the start-up probe, in an executable linked with Qt Widgets only (no
// application library, no media, no OpenGL). Run under a display:
//   startup_bare        a main window of the application's size and nothing else
//   startup_bare text   the same window with a title and a few lines of Chinese text in the
//                       application's fonts: what showing Chinese text costs any Qt program
//                       (font configuration, the CJK faces and their glyphs)
// Prints "<case> first_frame_ms=<n> rss_kib=<n>".

#include "first_frame_report.hpp"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool withText = argc > 1 && QByteArray(argv[1]) == "text";
    QMainWindow window;
    window.resize(1200, 760);
    auto* central = new QWidget;
    if (withText) {
        QFont font;
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans")});
        font.setPointSize(10);
        QApplication::setFont(font);
        auto* column = new QVBoxLayout(central);
        auto* title = new QLabel(QStringLiteral("欢迎来到Tavelin"));
        QFont bold = title->font();
        bold.setPixelSize(20);
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        for (const char* line :
             {"创建新账号，或导入已有账号，在这台电脑上继续聊天。",
              "端到端加密通信，任何第三方无法获取您的信息", "请妥善备份助记词，勿向任何人透露"}) {
            column->addWidget(new QLabel(QString::fromUtf8(line)));
        }
        column->addStretch();
    }
    window.setCentralWidget(central);
    tav::bench::FirstFrameReport report(withText ? "bare_text" : "bare",
                                        [central](QObject* watched) { return watched == central; });
    application.installEventFilter(&report);
    window.show();
    return QApplication::exec();
}
