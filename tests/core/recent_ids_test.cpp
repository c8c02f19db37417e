#include "core/recent_ids.hpp"

#include <gtest/gtest.h>

using namespace tav;

TEST(RecentIds, KeepsTheNewestIdsUpToItsLimit) {
    RecentIds ids(2048);
    for (int i = 1; i <= 2048; ++i) {
        ids.insert(QString::number(i));
    }
    // Holding an id again does not make it newer nor push anything out.
    ids.insert(QStringLiteral("1"));
    EXPECT_EQ(ids.size(), 2048);
    EXPECT_TRUE(ids.contains(QStringLiteral("1")));

    ids.insert(QStringLiteral("2049"));
    EXPECT_EQ(ids.size(), 2048);
    EXPECT_FALSE(ids.contains(QStringLiteral("1")));
    EXPECT_TRUE(ids.contains(QStringLiteral("2")));
    EXPECT_TRUE(ids.contains(QStringLiteral("2049")));

    // A forgotten id comes back as the newest.
    ids.insert(QStringLiteral("1"));
    EXPECT_FALSE(ids.contains(QStringLiteral("2")));
    EXPECT_TRUE(ids.contains(QStringLiteral("3")));
}
