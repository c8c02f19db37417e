/*
 * Drives the screenshot flow from region capture to clean-up, and the real confirmation dialog,
 * without a desktop capture. FakeCapture writes a JPEG brought to a chosen size, or fails as told,
 * while PrivateTemp redirects the temporary directory so that leftovers can be listed. The first
 * test runs a table of outcomes through runScreenshotFlow with callbacks that record what was
 * asked, sent and reported. The dialog tests queue a zero-delay timer before they call
 * confirmImageSend, because that call blocks and only its own event loop can run the answer.
 */
#include "screens/chat/screenshot_capture.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace tav;

namespace {

const QString kPermission = QStringLiteral("截图失败，请检查系统的屏幕录制权限");
const QString kTooLarge = QStringLiteral("截图为空或超过 10 MB，请缩小选区重试");
const QString kCannot = QStringLiteral("无法截图，请检查系统的屏幕录制权限");

// The desktop's region capture, which cannot run here: it "writes" a file of a chosen size.
class FakeCapture : public ScreenshotCapture {
public:
    qint64 bytes = -1; // no file when negative
    QString errorText;
    bool fails = false;
    bool noTool = false;
    std::function<void()> during; // runs while the user would be selecting
    // Kept from the call so that the test can check the path even when no file was written or the
    // capture threw.
    QString target;

    // The target is recorded and the hook run before an outcome is chosen, so both happen in the
    // failing cases too. This is a coroutine, so the exception thrown below reaches the flow when
    // it awaits the task, not at the call itself.
    QCoro::Task<ScreenshotResult> capture(QString targetPath) override {
        target = targetPath;
        if (during) {
            during();
        }
        if (fails) {
            throw std::runtime_error("capture broke");
        }
        // No file and no text plays a user who gave up the selection; no file with a text plays a
        // tool that complained.
        if (bytes < 0) {
            co_return ScreenshotResult{false, errorText, noTool};
        }
        QFile file(targetPath);
        if (!file.open(QIODevice::WriteOnly)) {
            co_return ScreenshotResult{false, file.errorString()};
        }
        // Zero skips the picture and leaves an empty file, which opening for writing has already
        // created.
        if (bytes > 0) {
            // The picture has to decode for real, since the test expects the flow to offer an
            // image of exactly 32 by 20.
            QImage image(32, 20, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            image.save(&file, "JPEG");
            // Decoders stop at the end-of-image marker; the rest only makes the size.
            file.resize(bytes);
        }
        co_return ScreenshotResult{true, errorText};
    }
};

// Points the temporary directory at a private one while it lives.
struct PrivateTemp {
    // Declared before `previous` and created before the constructor body runs, so this directory
    // is made in the old temporary location. On destruction the body restores the variable first,
    // and only then is the directory removed.
    QTemporaryDir dir;
    QByteArray previous = qgetenv("TMPDIR");
    PrivateTemp() { qputenv("TMPDIR", QFile::encodeName(dir.path())); }
    ~PrivateTemp() {
        // qgetenv gives a null array for a variable that was not set, so an unset TMPDIR is unset
        // again instead of being left as an empty one.
        if (previous.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", previous);
        }
    }
    // Hidden and system entries are listed too, so that a leftover of any kind counts as one.
    QStringList screenshotDirs() const {
        return QDir(dir.path())
            .entryList({QStringLiteral("vorn-screenshot-*")},
                       QDir::AllEntries | QDir::Hidden | QDir::System);
    }
};

} // namespace

// Each row sets what the capture and the callbacks do, then names what must follow: whether the
// user was asked, whether the file was sent and which notice appeared. Path and clean-up checks
// are the same for every row.
TEST(ScreenshotFlow, ChecksConfirmsSendsReportsAndAlwaysCleansUp) {
    struct Case {
        const char* name;
        qint64 bytes;
        const char* errorText;
        bool captureFails;
        bool closePane;
        bool confirmAnswer;
        bool sendResult;
        bool confirmed; // the user was asked
        bool sent;      // sendFile was called
        QString notice; // empty: none
        bool noTool = false;
    };
    // The size limit is inclusive: kScreenshotMaxBytes still reaches the confirmation, while one
    // byte more, like a size of 0, ends in kTooLarge without a question. A complaint of only
    // whitespace counts as a silent cancel, and any other gets a notice.
    const Case cases[] = {
        {"cancelled selection", -1, "", false, false, true, true, false, false, {}},
        {"blank complaint", -1, " \n", false, false, true, true, false, false, {}},
        {"tool complained", -1, "cannot open display", false, false, true, true, false, false,
         kPermission},
        {"no portal and no tool", -1, "没有可用的截图工具", false, false, true, true, false, false,
         QStringLiteral("没有可用的截图工具，请安装 gnome-screenshot（或 spectacle、scrot）"),
         true},
        {"empty file", 0, "", false, false, true, true, false, false, kTooLarge},
        {"exactly 10 MB, declined",
         kScreenshotMaxBytes,
         "",
         false,
         false,
         false,
         true,
         true,
         false,
         {}},
        {"one byte over", kScreenshotMaxBytes + 1, "", false, false, true, true, false, false,
         kTooLarge},
        {"sent", 4096, "", false, false, true, true, true, true, QStringLiteral("截图已发送")},
        {"send failed", 4096, "", false, false, true, false, true, true,
         QStringLiteral("截图发送失败，请稍后重试")},
        {"capture broke", 4096, "", true, false, true, true, false, false, kCannot},
        {"pane closed while selecting", 4096, "", false, true, true, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateTemp temp;
        // On the heap and behind a QPointer, because one row deletes it in the middle of the flow.
        // The pointer then turns null, which makes the delete at the end of the loop harmless.
        QPointer<QWidget> pane = new QWidget;
        FakeCapture capture;
        capture.bytes = c.bytes;
        capture.errorText = QString::fromUtf8(c.errorText);
        capture.fails = c.captureFails;
        capture.noTool = c.noTool;
        if (c.closePane) {
            // Closes the pane after the flow has started and before the capture returns. A file of
            // good size is still written, yet nothing may be asked, sent or reported.
            capture.during = [&] {
                delete pane.data();
            };
        }
        bool confirmed = false;
        QImage offered;
        std::optional<std::pair<QString, QString>> sent;
        QStringList notices;
        ScreenshotFlow flow;
        flow.pane = pane;
        flow.capture = &capture;
        flow.confirm = [&](QWidget* parent, const QImage& image) {
            EXPECT_EQ(parent, pane.data());
            confirmed = true;
            offered = image;
            return c.confirmAnswer;
        };
        // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so
        // `flow` has to outlive the task that runs it.
        flow.sendFile = [&](QString path, QString name) -> QCoro::Task<bool> {
            // The file is there, whole, while it is being sent.
            EXPECT_EQ(QFileInfo(path).size(), c.bytes);
            sent = std::make_pair(path, name);
            co_return c.sendResult;
        };
        flow.notice = [&](const QString& text) {
            notices << text;
        };

        // The name keeps whole seconds only, so the lower bound is moved back one second here and
        // loses its milliseconds below. A start at 12:00:05.300 gives 12:00:04.000, and a file
        // named 12-00-05 passes although it reads earlier than the start.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        test::waitTask(runScreenshotFlow(flow));

        EXPECT_EQ(QFileInfo(capture.target).fileName(), "screenshot.jpg");
        EXPECT_TRUE(capture.target.startsWith(temp.dir.path() + "/vorn-screenshot-"));
        EXPECT_EQ(confirmed, c.confirmed);
        if (confirmed) {
            EXPECT_EQ(offered.size(), QSize(32, 20));
        }
        EXPECT_EQ(sent.has_value(), c.sent);
        if (sent) {
            EXPECT_EQ(sent->first, capture.target);
            // The capture always writes screenshot.jpg; the dated name is passed beside the path,
            // so the two are checked apart.
            static const QRegularExpression pattern(
                QStringLiteral("^截图-(\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d)\\.jpg$"));
            const QRegularExpressionMatch match = pattern.match(sent->second);
            ASSERT_TRUE(match.hasMatch()) << sent->second.toStdString();
            const QDateTime named =
                QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
            EXPECT_GE(named, before.addMSecs(-before.time().msec()));
            EXPECT_LE(named, QDateTime::currentDateTime());
        }
        // Comparing whole lists also catches a notice that is shown twice, or one shown where none
        // is due.
        EXPECT_EQ(notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
        // Checked after the flow has ended and before `temp` goes, so an empty list can only come
        // from the flow's own clean-up, also after an exception or a closed pane.
        EXPECT_EQ(temp.screenshotDirs(), QStringList());
        delete pane.data();
    }
}

// Milliseconds are cut, not rounded: 23:59:59.999 stays in the last second of 1999.
TEST(ScreenshotFlow, FileNameIsTheLocalTimeToTheSecond) {
    const struct {
        QDateTime time;
        const char* name;
    } cases[] = {
        {QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7, 123)), "截图-2024-05-01T09-05-07.jpg"},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)), "截图-1999-12-31T23-59-59.jpg"},
        {QDateTime(QDate(2030, 1, 2), QTime(0, 0)), "截图-2030-01-02T00-00-00.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screenshotFileName(c.time), QString::fromUtf8(c.name));
    }
    // A time given in UTC is named in local time, as the user's clock shows it.
    const QDateTime local(QDate(2024, 5, 1), QTime(9, 5, 7));
    EXPECT_EQ(screenshotFileName(local.toUTC()), "截图-2024-05-01T09-05-07.jpg");
}

// Opens the dialog for pictures of several sizes, and for none, and presses one of its buttons by
// name.
TEST(ScreenshotFlow, ConfirmationShowsThePictureWithinItsBoundsAndAnswersTheButton) {
    struct Case {
        const char* name;
        QSize image; // empty: a picture that did not decode
        QSize shown;
        const char* button;
        bool answer;
    };
    // The bounds are 760 wide and 520 high, with the proportions kept: 1520x400 is halved to
    // 760x200 by its width, and 400x1040 to 200x520 by its height. A smaller picture is not
    // enlarged.
    const Case cases[] = {
        {"small picture at its size", QSize(300, 200), QSize(300, 200), "image-send-confirm", true},
        {"wide picture fits the width", QSize(1520, 400), QSize(760, 200), "image-send-confirm",
         true},
        {"tall picture fits the height", QSize(400, 1040), QSize(200, 520), "image-send-cancel",
         false},
        {"undecodable file is still offered", QSize(), QSize(), "image-send-confirm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget pane;
        pane.resize(900, 700);
        pane.show();
        QImage image;
        if (!c.image.isEmpty()) {
            image = QImage(c.image, QImage::Format_RGB32);
            image.fill(QColor(0x30, 0x90, 0xC0));
        }
        bool looked = false;
        // Queued before the blocking call below, so it runs inside the dialog's event loop, when
        // the dialog is already a child of the pane.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = pane.findChild<QWidget*>(QStringLiteral("image-send-dialog"));
            ASSERT_NE(dialog, nullptr);
            looked = true;
            EXPECT_TRUE(dialog->isModal());
            EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("image-send-title"))->text(),
                      "发送截图？");
            auto* picture = dialog->findChild<QLabel*>(QStringLiteral("image-send-picture"));
            // Without a decoded image there is no picture label at all, but the question and both
            // buttons remain.
            if (c.shown.isEmpty()) {
                EXPECT_EQ(picture, nullptr);
            } else {
                ASSERT_NE(picture, nullptr);
                EXPECT_EQ(picture->size(), c.shown);
            }
            EXPECT_EQ(dialog->findChild<QPushButton*>("image-send-cancel")->text(), "取消");
            EXPECT_EQ(dialog->findChild<QPushButton*>("image-send-confirm")->text(), "发送");
            if (c.image == QSize(300, 200)) {
                test::saveScreenshot(dialog, "screenshot-confirm");
            }
            dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        });
        EXPECT_EQ(confirmImageSend(&pane, QStringLiteral("发送截图？"), image), c.answer);
        // Shows that the timer ran while the dialog was open, so the checks inside it were not
        // skipped.
        EXPECT_TRUE(looked);
        // The dialog must be gone from the pane by the time the call returns, or each question
        // would leave one behind.
        EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("image-send-dialog")), nullptr);
    }
}

// The pane is destroyed while the dialog waits inside the call. The call must still return, must
// not touch the deleted pane, and must count the missing answer as a refusal.
TEST(ScreenshotFlow, ConfirmationEndsUnansweredWhenItsPaneGoes) {
    auto* pane = new QWidget;
    pane->show();
    QTimer::singleShot(0, [&] { delete pane; });
    EXPECT_FALSE(confirmImageSend(pane, QStringLiteral("发送截图？"), QImage()));
}
