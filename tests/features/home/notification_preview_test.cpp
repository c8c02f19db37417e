/*
 * Runs a table of message texts through notificationMessagePreview and compares each result with
 * the expected one-line preview. Two helpers build encoded attachments and call invitations, so a
 * row need only state what differs: the name and type, or the tag and the video flag.
 */
#include "data/models.hpp"
#include "features/home/home_view_model.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

const QString kRoom = QStringLiteral("tavelin-") + QString(48, u'a');

QString attachment(const QString& name, const QString& mime) {
    return ChatAttachment({.name = name, .url = "https://files.example/x", .mimeType = mime})
        .encode();
}

// video goes into the JSON unquoted, so callers pass the bare words true or false; the tag stands
// alone on the first line.
QString invite(const char* tag, const QString& video) {
    return QString::fromUtf8(tag) +
           QStringLiteral(
               "\n{\"room\":\"%1\",\"video\":%2,\"expires_at\":\"2030-01-01T00:00:00.000Z\"}")
               .arg(kRoom, video);
}

} // namespace

TEST(NotificationMessagePreview, NamesMarkersAndShortensText) {
    const QString location =
        QStringLiteral(R"([[TAVELIN_LOCATION:{"lat":31.2,"lon":121.5,"name":"外滩"}]])");
    // The table dereferences the parsed location for its expected label, so a failed parse has to
    // stop the test here.
    ASSERT_TRUE(ChatLocation::tryParse(location));
    // In the surrogate row, 99 letters and two clefs make 103 UTF-16 units; a cut at 100 would
    // split the first clef, so 99 units remain before the ellipsis.
    const struct {
        QString text;
        QString preview;
    } cases[] = {
        {location, "[位置] " + ChatLocation::tryParse(location)->label()},
        {invite("TAVELIN-EXTERNAL-CALL-V1", "false"), "[语音通话]"},
        {invite("TAVELIN-CALL-INVITE-V1", "true"), "[群视频通话]"},
        {invite("TAVELIN-CALL-INVITE-V1", "false"), "[群语音通话]"},
        // A broken invitation is shown as the text it is.
        {"TAVELIN-CALL-INVITE-V1\n{", "TAVELIN-CALL-INVITE-V1 {"},
        {attachment("a.png", "image/png"), "[图片]"},
        {attachment("a.mp4", "video/mp4"), "[视频]"},
        {attachment("a.m4a", "audio/mp4"), "[语音]"},
        {attachment("报告.pdf", "application/pdf"), "[文件] 报告.pdf"},
        {"早上\n\t好  呀", "早上 好 呀"},
        // Unicode white space collapses too: ideographic, no-break and line separator.
        {QStringLiteral("早上\u3000\u3000好\u00a0\u2028呀"), "早上 好 呀"},
        {"[[TAVELIN_EMOJI:1f44d]] 好", "[表情] 好"},
        {QString(100, u'字'), QString(100, u'字')},
        {QString(101, u'字'), QString(100, u'字') + "…"},
        // The cut never leaves half of a surrogate pair behind.
        {QString(99, u'x') + QStringLiteral("𝄞𝄞"), QString(99, u'x') + "…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notificationMessagePreview(c.text), c.preview) << c.text.toStdString();
    }
}
