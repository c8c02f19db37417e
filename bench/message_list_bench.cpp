// The message list of a conversation with 10 000 mixed messages (texts of every length, emoji,
// pictures, files, places, call invitations, join notices): opening it (setting the messages
// and painting the first frame), scrolling through it a page at a time from the newest
// message to the oldest (also with mentions and search matches highlighted), and the memory it
// adds. Each time is reported beside its physical limit, painting the same number of visible
// rows as bare QStaticText lines; one frame is 16 ms.

#include "common/avatar_image_cache.hpp"
#include "data/models.hpp"
#include "screens/chat/message_list_view.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMessages = 10000;
constexpr int kWidth = 720;
constexpr int kHeight = 800;

double milliseconds(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Bytes the heap has handed out and not taken back: unlike the resident size it does not
// hide an allocation in memory freed earlier in the process.
long heapKiB() {
    // Small blocks from the arenas plus the large ones mapped on their own.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

QList<tav::DesktopMessage> conversation() {
    const QString room = QStringLiteral("tavelin-") + QString(48, QLatin1Char('c'));
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
    QList<tav::DesktopMessage> messages;
    messages.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        tav::DesktopMessage m;
        m.id = QStringLiteral("gm-%1").arg(i);
        m.fromMe = i % 3 == 0;
        m.sentAt = start.addSecs(i * 37);
        if (!m.fromMe) {
            m.senderAccountId = QStringLiteral("0x%1").arg(i % 12, 40, 16, QChar(u'0'));
            m.senderName = QStringLiteral("成员 %1").arg(i % 12);
        }
        if (i % 50 == 0) {
            m.isSystem = true;
            m.text = QStringLiteral("成员 %1 加入群聊").arg(i % 12);
        } else if (i % 17 == 3) {
            m.text = tav::ChatAttachment({.name = QStringLiteral("照片-%1.jpg").arg(i),
                                          .url = QStringLiteral("https://files.example/%1").arg(i),
                                          .mimeType = QStringLiteral("image/jpeg"),
                                          .size = 200000})
                         .encode();
        } else if (i % 23 == 4) {
            m.text = tav::ChatAttachment({.name = QStringLiteral("季度报告-%1.pdf").arg(i),
                                          .url = QStringLiteral("https://files.example/%1").arg(i),
                                          .mimeType = QStringLiteral("application/pdf"),
                                          .size = 90000})
                         .encode();
        } else if (i % 31 == 5) {
            m.text = QStringLiteral("[[TAVELIN_LOCATION:{\"lat\":31.23,\"lon\":121.47,\"name\":"
                                    "\"地点 %1\",\"address\":\"上海市黄浦区中山东一路 %1 号\"}]]")
                         .arg(i);
        } else if (i % 97 == 6) {
            m.text = QStringLiteral("TAVELIN-CALL-INVITE-V1\n{\"room\":\"%1\",\"video\":true,"
                                    "\"expires_at\":\"2026-03-01T09:00:00.000Z\"}")
                         .arg(room);
        } else if (i % 7 == 1) {
            m.text = QStringLiteral("好的 😀👍 %1").arg(i);
        } else if (i % 5 == 2) {
            m.text = QStringLiteral("第 %1 条：周末的安排我们再商量一下，看看大家什么时候方便，"
                                    "顺便把路线也定了。Let's meet at the station at eight. ")
                         .arg(i)
                         .repeated(1 + i % 4);
        } else {
            m.text = QStringLiteral("消息 %1，收到").arg(i);
        }
        messages.append(std::move(m));
    }
    return messages;
}

tav::MessageListContext groupContext() {
    tav::MessageListContext context;
    context.kind = tav::MessageListContext::Kind::group;
    context.conversationTitle = QStringLiteral("周末爬山");
    context.ownName = QStringLiteral("我");
    context.groupId = QStringLiteral("group_1");
    return context;
}

// The visible rows of the view, counted the way it paints them.
int visibleRows(const tav::MessageListView& view) {
    int rows = 0;
    const QRect area = view.viewport()->rect();
    for (int i = 0; i < view.count(); ++i) {
        if (view.itemRect(i).intersects(area)) {
            ++rows;
        }
    }
    return std::max(rows, 1);
}

// The limit: a frame of `rows` prepared one-line texts, the least a list of that many rows
// can paint.
struct BarePaint {
    explicit BarePaint(int rows) {
        for (int i = 0; i < rows; ++i) {
            lines.emplace_back(QStringLiteral("第 %1 条：周末的安排我们再商量一下").arg(i));
            lines.back().prepare();
        }
    }
    SteadyClock::duration paint() {
        QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const auto t0 = SteadyClock::now();
        frame.fill(Qt::white);
        QPainter painter(&frame);
        const int step = kHeight / int(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            painter.drawStaticText(QPointF(20, int(i) * step), lines[i]);
        }
        painter.end();
        const auto t1 = SteadyClock::now();
        benchmark::DoNotOptimize(frame.constBits());
        return t1 - t0;
    }
    std::vector<QStaticText> lines;
};

std::unique_ptr<tav::MessageListView> newView(tav::AvatarImageCache& avatars) {
    auto view = std::make_unique<tav::MessageListView>(avatars);
    view->resize(kWidth, kHeight);
    view->show();
    view->setContext(groupContext());
    return view;
}

void BM_MessageListOpenVsBarePaint(benchmark::State& state) {
    const QList<tav::DesktopMessage> messages = conversation();
    tav::AvatarImageCache avatars;
    SteadyClock::duration open{};
    SteadyClock::duration bare{};
    int rows = 1;
    for (auto _ : state) {
        auto view = newView(avatars);
        const auto t0 = SteadyClock::now();
        view->setMessages(messages);
        benchmark::DoNotOptimize(view->viewport()->grab());
        const auto t1 = SteadyClock::now();
        open += t1 - t0;
        rows = visibleRows(*view);
        bare += BarePaint(rows).paint();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["messages"] = kMessages;
    state.counters["visible_rows"] = rows;
    state.counters["open_ms"] = milliseconds(open) / n;
    state.counters["bare_ms"] = milliseconds(bare) / n;
    state.counters["ratio"] = milliseconds(open) / milliseconds(bare);
}
BENCHMARK(BM_MessageListOpenVsBarePaint)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same conversation with a mention in every long text, the members' names to highlight
// and a search whose text is in a fifth of the messages.
QList<tav::DesktopMessage> mentioningConversation() {
    QList<tav::DesktopMessage> messages = conversation();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i % 5 == 2 && !messages[i].isSystem) {
            messages[i].text.prepend(QStringLiteral("@成员 %1 ").arg((i + 1) % 12));
        }
    }
    return messages;
}

void highlight(tav::MessageListView& view, const QList<tav::DesktopMessage>& messages) {
    QStringList members;
    for (int i = 0; i < 12; ++i) {
        members.append(QStringLiteral("成员 %1").arg(i));
    }
    view.setMentionNames(members, {QStringLiteral("我")});
    view.setSearchHighlight(QStringLiteral("周末"), messages.at(messages.size() - 3).id);
}

void scrollVsBarePaint(benchmark::State& state, bool highlighted) {
    const QList<tav::DesktopMessage> messages =
        highlighted ? mentioningConversation() : conversation();
    tav::AvatarImageCache avatars;
    double worst = 0;
    double worstLayout = 0;
    std::vector<double> stepTimes;
    double total = 0;
    double bareWorst = 0;
    int steps = 0;
    for (auto _ : state) {
        auto view = newView(avatars);
        view->setMessages(messages);
        if (highlighted) {
            highlight(*view, messages);
        }
        benchmark::DoNotOptimize(view->viewport()->grab());
        QScrollBar* bar = view->verticalScrollBar();
        // One page up per frame, from the newest message to the oldest.
        while (bar->value() > 0) {
            const auto t0 = SteadyClock::now();
            bar->setValue(bar->value() - bar->pageStep());
            const auto laidOut = SteadyClock::now();
            benchmark::DoNotOptimize(view->viewport()->grab());
            const double step = milliseconds(SteadyClock::now() - t0);
            if (step > worst) {
                worstLayout = milliseconds(laidOut - t0);
            }
            worst = std::max(worst, step);
            stepTimes.push_back(step);
            total += step;
            ++steps;
            bareWorst = std::max(bareWorst, milliseconds(BarePaint(visibleRows(*view)).paint()));
        }
    }
    state.counters["steps"] = steps;
    state.counters["worst_step_ms"] = worst;
    state.counters["worst_step_layout_ms"] = worstLayout;
    // A shared machine stalls a frame now and then; the 99th percentile shows the list's own.
    std::sort(stepTimes.begin(), stepTimes.end());
    state.counters["p99_step_ms"] =
        stepTimes.empty() ? 0
                          : stepTimes[std::min(stepTimes.size() - 1, stepTimes.size() * 99 / 100)];
    state.counters["mean_step_ms"] = total / std::max(1, steps);
    state.counters["bare_worst_ms"] = bareWorst;
    state.counters["ratio_worst"] = worst / bareWorst;
}
void BM_MessageListScrollVsBarePaint(benchmark::State& state) {
    scrollVsBarePaint(state, false);
}
BENCHMARK(BM_MessageListScrollVsBarePaint)->Unit(benchmark::kMillisecond)->Iterations(1);

// Mentions and search matches highlighted while scrolling: only the painting changes, so the
// steps stay as fast as without them.
void BM_MessageListScrollHighlightedVsBarePaint(benchmark::State& state) {
    scrollVsBarePaint(state, true);
}
BENCHMARK(BM_MessageListScrollHighlightedVsBarePaint)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MessageListMemory(benchmark::State& state) {
    tav::AvatarImageCache avatars;
    {
        // Fonts, emoji pictures and the platform window come once per process: not the list's.
        auto warm = newView(avatars);
        warm->setMessages(conversation().mid(0, 400));
        benchmark::DoNotOptimize(warm->viewport()->grab());
    }
    long messagesKiB = 0;
    long openKiB = 0;
    long scrolledKiB = 0;
    long residentRiseKiB = 0;
    for (auto _ : state) {
        const long start = heapKiB();
        const QList<tav::DesktopMessage> messages = conversation();
        const long built = heapKiB();
        const long residentBefore = residentKiB();
        auto view = newView(avatars);
        view->setMessages(messages);
        benchmark::DoNotOptimize(view->viewport()->grab());
        const long opened = heapKiB();
        QScrollBar* bar = view->verticalScrollBar();
        while (bar->value() > 0) {
            bar->setValue(bar->value() - bar->pageStep());
            benchmark::DoNotOptimize(view->viewport()->grab());
        }
        const long scrolled = heapKiB();
        residentRiseKiB = residentKiB() - residentBefore;
        messagesKiB = built - start;
        openKiB = opened - built;
        scrolledKiB = scrolled - built;
    }
    // The messages themselves are the pane's; the list adds its rows, layouts and the text
    // of the bubbles near the viewport.
    state.counters["messages_MB"] = messagesKiB / 1024.0;
    state.counters["added_open_MB"] = openKiB / 1024.0;
    state.counters["added_after_scroll_MB"] = scrolledKiB / 1024.0;
    state.counters["resident_rise_MB"] = residentRiseKiB / 1024.0;
    state.counters["ratio_to_messages"] =
        static_cast<double>(scrolledKiB) / std::max(1L, messagesKiB);
}
BENCHMARK(BM_MessageListMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
