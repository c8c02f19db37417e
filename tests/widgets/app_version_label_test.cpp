#include "widgets/app_version_label.hpp"

#include <gtest/gtest.h>

using namespace tav;

TEST(AppVersionLabel, FormatsVersionAndOptionalBuild) {
    struct Case {
        std::optional<PackageInfo> info;
        bool showBuild;
        const char* text;
    };
    const Case cases[] = {
        {PackageInfo{"1.2.0", "7"}, true, "当前版本 1.2.0 (7)"},
        {PackageInfo{"1.2.0", "7"}, false, "当前版本 1.2.0"},
        {PackageInfo{" 1.2.0 ", "  "}, true, "当前版本 1.2.0"},
        {PackageInfo{"", "7"}, true, "当前版本 — (7)"},
        {std::nullopt, true, "当前版本 —"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppVersionLabel::format("当前版本 ", c.info, c.showBuild),
                  QString::fromUtf8(c.text));
    }
    AppVersionLabel label("当前版本 ", true, nullptr, [] { return PackageInfo{"2.0.1", "12"}; });
    EXPECT_EQ(label.text(), "当前版本 2.0.1 (12)");
}
