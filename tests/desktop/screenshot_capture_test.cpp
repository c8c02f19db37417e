/*
 * Checks a screenshot capture that asks the desktop's portal over D-Bus first, falls back to
 * command line tools, and leaves a JPEG at the path it is given. The tools are replaced by shell
 * scripts in a temporary directory and the portal by an object on a private session bus, so no
 * real screen is involved. Scripts and portal record how they were called; the tests compare those
 * records, the result and the files left on disk with a table of cases. Scripts, and the portal
 * where there is one, must be in place before the capture starts.
 */
#include "screens/chat/system_screenshot_capture.hpp"
#include "support/async_test.hpp"
#include "support/private_session_bus.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace tav;

namespace {

const QSize kPictureSize(40, 30);

// The desktop's screenshot portal as far as it is used: it records the request and answers it
// on the request object the caller can predict, before the method's own reply arrives.
class FakeScreenshotPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit FakeScreenshotPortal(QDBusConnection connection) : _connection(connection) {}

    // The test sets the response and the address before the capture; the slot sends them back as
    // they are.
    uint response = 0;
    QString uri;
    // From here on the fields are filled in by the slot and read by the test once the capture has
    // ended.
    int calls = 0;
    QString parentWindow;
    QVariantMap options;
    QString requestPath;

public slots:
    // The request path is built from the caller's bus name and its token: a caller ":1.42" with
    // the token "abc" gets ".../request/1_42/abc". A caller that waited for the returned path
    // before listening would miss the answer, which is sent first.
    QDBusObjectPath Screenshot(const QString& parent, const QVariantMap& givenOptions) {
        ++calls;
        parentWindow = parent;
        options = givenOptions;
        // message() comes from QDBusContext and is valid only while a call from the bus is being
        // handled.
        QString sender = message().service().mid(1);
        sender.replace(u'.', u'_');
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                      options.value(QStringLiteral("handle_token")).toString();
        QDBusMessage answer = QDBusMessage::createSignal(
            requestPath, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        // The address is included whatever the response is, so a capture that ignored the code and
        // just took the file would fail the cancelled case.
        answer << response << QVariantMap{{QStringLiteral("uri"), uri}};
        _connection.send(answer);
        return QDBusObjectPath(requestPath);
    }

private:
    QDBusConnection _connection;
};

// A directory of stand-in screenshot tools: shell scripts that note their arguments and copy a
// picture to the path they were given last.
struct FakeTools {
    // Must stay above picture, whose initialiser uses it: members are initialised in the order
    // they are declared.
    QTemporaryDir dir;
    QString picture = dir.filePath(QStringLiteral("picture.png"));

    FakeTools() {
        QImage image(kPictureSize, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 40, 255));
        image.save(picture, "PNG");
    }

    // Each script writes its arguments, one per line, before its body runs, so a tool that fails
    // leaves a record too. Scripts live in "bin", apart from the records and the picture, so only
    // they are on the search path.
    void add(const QString& name, const QString& body) {
        const QString path = dir.filePath(QStringLiteral("bin/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argumentsFile(name) + "'\n" + body + "\n")
                .toUtf8());
        // Closing writes out the buffered text, so the script is complete before anything runs it.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A tool that does its job.
    void addWorking(const QString& name) {
        // The loop does nothing but leave the last argument in "last": for "-s -o /tmp/x.png" that
        // is "/tmp/x.png", the place the picture is copied to.
        add(name, QStringLiteral("for last in \"$@\"; do :; done\ncp '%1' \"$last\"").arg(picture));
    }
    QString argumentsFile(const QString& name) const {
        return dir.filePath(name + QStringLiteral(".args"));
    }
    // The arguments a tool was run with, the path it wrote replaced by "OUT"; none when it
    // did not run.
    std::optional<QStringList> arguments(const QString& name, const QString& out) const {
        QFile file(argumentsFile(name));
        // The record is created by the script itself, so a missing file means that the tool was
        // never started.
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // Splitting at line ends only keeps an argument with a space whole, such as "10,20
        // 300x200".
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines) {
            // The output path lies in a temporary directory and differs on each run; a fixed word
            // lets the tables state the arguments as constants. Another path stays as it is and
            // fails the comparison.
            if (line == out) {
                line = QStringLiteral("OUT");
            }
        }
        return lines;
    }
    QStringList paths() const { return {dir.filePath(QStringLiteral("bin"))}; }
};

// The name ending in .jpg proves nothing, so the first bytes are compared with the JPEG signature
// and the picture is then decoded in full. A PNG merely renamed fails at the first step.
bool isJpegOfThePicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.read(3).startsWith("\xFF\xD8\xFF")) {
        return false;
    }
    QImageReader reader(path);
    return reader.format() == "jpeg" && reader.read().size() == kPictureSize;
}

} // namespace

// No portal is registered on this bus, so each case goes on to the tools.
TEST(ScreenshotCapture, WithoutAPortalTheFirstInstalledToolTakesTheRegion) {
    struct Case {
        const char* name;
        QStringList working; // tools that write the picture
        // At most one per case; empty when no tool is meant to fail.
        QString failing;     // a tool that fails instead, with its script body
        QString failingBody;
        // Whether slurp, which prints the chosen region for grim, is installed.
        bool slurp;
        // Empty when no tool should run at all.
        QString ran; // the tool expected to run
        QStringList arguments;
        bool written;
        QString errorText; // "*" any non-empty text
    };
    const QString out = QStringLiteral("OUT");
    // The successful cases install two tools, and the one earlier in the order of preference must
    // win; scrot is listed before gnome-screenshot in the first case to show that the order of
    // installing does not count. The failing cases tell an error from a cancel: text on stderr is
    // reported, silence without a file is a cancel whether the exit code is 1 or 0, and a file
    // that is no picture is an error.
    const Case cases[] = {
        {"gnome-screenshot before scrot",
         {"scrot", "gnome-screenshot"},
         {},
         {},
         false,
         "gnome-screenshot",
         {"-a", "-f", out},
         true,
         {}},
        {"spectacle",
         {"spectacle", "import"},
         {},
         {},
         false,
         "spectacle",
         {"-b", "-n", "-r", "-o", out},
         true,
         {}},
        {"scrot", {"scrot", "maim"}, {}, {}, false, "scrot", {"-s", "-o", out}, true, {}},
        {"maim", {"maim", "grim"}, {}, {}, true, "maim", {"-s", out}, true, {}},
        {"grim with the region from slurp",
         {"grim", "import"},
         {},
         {},
         true,
         "grim",
         {"-g", "10,20 300x200", out},
         true,
         {}},
        {"grim without slurp is skipped",
         {"grim", "import"},
         {},
         {},
         false,
         "import",
         {out},
         true,
         {}},
        {"a complaint is the error",
         {},
         "scrot",
         "echo 'scrot: cannot grab' >&2\nexit 2",
         false,
         "scrot",
         {"-s", "-o", out},
         false,
         "scrot: cannot grab"},
        {"leaving silently is a cancel",
         {},
         "maim",
         "exit 1",
         false,
         "maim",
         {"-s", out},
         false,
         {}},
        {"no file and no complaint is a cancel",
         {},
         "gnome-screenshot",
         "exit 0",
         false,
         "gnome-screenshot",
         {"-a", "-f", out},
         false,
         {}},
        {"something that is no picture",
         {},
         "import",
         "for last; do :; done\necho no >\"$last\"",
         false,
         "import",
         {out},
         false,
         "*"},
        {"nothing installed", {}, {}, {}, false, {}, {}, false, "*"},
    };
    test::PrivateSessionBus bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        for (const QString& tool : c.working) {
            tools.addWorking(tool);
        }
        if (!c.failing.isEmpty()) {
            tools.add(c.failing, c.failingBody);
        }
        if (c.slurp) {
            // The printed region must come back as grim's "-g" argument. In the maim case slurp is
            // present as well, yet maim is still preferred to grim.
            tools.add(QStringLiteral("slurp"), QStringLiteral("echo '10,20 300x200'"));
        }
        QTemporaryDir target;
        const QString path = target.filePath(QStringLiteral("screenshot.jpg"));
        SystemScreenshotCapture capture(bus.connect(), tools.paths());
        const ScreenshotResult result = test::waitTask(capture.capture(path));

        EXPECT_EQ(result.written, c.written);
        // The result and the disk must agree: a failed or cancelled capture leaves no file at the
        // target.
        EXPECT_EQ(QFileInfo::exists(path), c.written);
        if (c.written) {
            EXPECT_TRUE(isJpegOfThePicture(path));
        }
        if (c.errorText == QLatin1String("*")) {
            EXPECT_FALSE(result.errorText.trimmed().isEmpty());
        } else {
            EXPECT_EQ(result.errorText, c.errorText);
        }
        // Only when nothing could even try is it said that no tool is there.
        EXPECT_EQ(result.noTool, c.working.isEmpty() && c.failing.isEmpty());
        // Goes through the whole list of known tools, not just those of the case, so a second tool
        // tried after the first shows up. The tool writes to the target path with ".capture.png"
        // added, and that is the path replaced by "OUT".
        for (const QString& tool : screenshotToolNames()) {
            // The tool's own PNG is gone: only the target is left behind.
            const std::optional<QStringList> arguments =
                tools.arguments(tool, path + QStringLiteral(".capture.png"));
            if (tool == c.ran) {
                ASSERT_TRUE(arguments.has_value());
                EXPECT_EQ(*arguments, c.arguments);
            } else {
                EXPECT_FALSE(arguments.has_value()) << tool.toStdString() << " ran";
            }
        }
        // Lists the whole directory, so a leftover intermediate file fails the case even when the
        // JPEG is right.
        EXPECT_EQ(QDir(target.path()).entryList(QDir::Files),
                  c.written ? QStringList{"screenshot.jpg"} : QStringList());
    }
}

// A working scrot is installed in each case, so whether it ran shows if the portal's answer was
// taken as final.
TEST(ScreenshotCapture, ThePortalIsAskedFirstAndItsAnswerDecides) {
    struct Case {
        const char* name;
        uint response;
        bool inTemporaryDirectory; // where the portal put its file
        bool written;
        bool toolRan;
        bool portalFileKept;
    };
    // Response 0 delivers the picture and 1 is a cancel that ends the matter; after 2 the tools
    // are tried. The portal's file is removed only when it was used and lay in the temporary
    // directory; in the pictures folder it stays.
    const Case cases[] = {
        {"taken, file in the pictures folder", 0, false, true, false, true},
        {"taken, file in the temporary directory", 0, true, true, false, false},
        {"cancelled", 1, false, false, false, true},
        {"ended otherwise: the tools take over", 2, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir pictures; // made before the temporary directory moves
        QTemporaryDir temp;
        // Qt takes its temporary directory from TMPDIR on Unix, so changing it decides which of
        // the two folders counts as temporary. The old value is kept to be put back at the end of
        // the round.
        const QByteArray previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));

        FakeTools tools;
        tools.addWorking(QStringLiteral("scrot"));
        const QString portalFile =
            (c.inTemporaryDirectory ? temp : pictures).filePath(QStringLiteral("Screenshot.png"));
        ASSERT_TRUE(QFile::copy(tools.picture, portalFile));

        // A new bus for each case, so the service name is free and no earlier portal can answer.
        test::PrivateSessionBus bus;
        QDBusConnection portalConnection = bus.connect();
        FakeScreenshotPortal portal(portalConnection);
        portal.response = c.response;
        portal.uri = QUrl::fromLocalFile(portalFile).toString();
        // The object is registered before the service name, so a caller that finds the name also
        // finds something to answer it.
        ASSERT_TRUE(
            portalConnection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                            &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(
            portalConnection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        QTemporaryDir target;
        const QString path = target.filePath(QStringLiteral("screenshot.jpg"));
        // The capture has a connection of its own, apart from the portal's, so the sender in the
        // request path can be compared with this client's unique name.
        QDBusConnection client = bus.connect();
        SystemScreenshotCapture capture(client, tools.paths());
        const ScreenshotResult result = test::waitTask(capture.capture(path));

        EXPECT_EQ(portal.calls, 1);
        EXPECT_EQ(portal.parentWindow, "");
        EXPECT_EQ(portal.options.value("interactive"), QVariant(true));
        EXPECT_FALSE(portal.options.value("handle_token").toString().isEmpty());
        // Builds the expected end of the path from the client's side, with the colon dropped and
        // dots turned into underscores, to show that both ends arrive at the same request object.
        EXPECT_TRUE(portal.requestPath.endsWith(client.baseService().mid(1).replace('.', '_') +
                                                "/" +
                                                portal.options.value("handle_token").toString()));
        EXPECT_EQ(result.written, c.written);
        // None of these cases is an error for the user: a cancel is silent, and when scrot takes
        // over, the portal's failure is not reported.
        EXPECT_TRUE(result.errorText.isEmpty()) << result.errorText.toStdString();
        if (c.written) {
            EXPECT_TRUE(isJpegOfThePicture(path));
        }
        // Only whether a record exists matters here, so no output path is given.
        EXPECT_EQ(tools.arguments(QStringLiteral("scrot"), {}).has_value(), c.toolRan);
        EXPECT_EQ(QFileInfo::exists(portalFile), c.portalFileKept);

        // A null value means that the variable was not set before, which differs from set but
        // empty, so it is removed rather than written back.
        if (previousTemp.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", previousTemp);
        }
    }
}

#include "screenshot_capture_test.moc"
