/*
 * Checks the version text first through the static formatter, then through a label with an
 * injected package lookup, and last inside the real about page.
 */
#include "screens/profile/desktop_about_page.hpp"
#include "support/screenshot.hpp"
#include "widgets/app_version_label.hpp"

#include <gtest/gtest.h>

using namespace tav;

TEST(AppVersionLabel, FormatsVersionAndOptionalBuild) {
    struct Case {
        std::optional<PackageInfo> info;
        bool showBuild;
        const char* text;
    };
    // Fields are trimmed: a blank build drops its parentheses, while an empty version becomes a
    // dash and keeps the build.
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
    // The text is read with no event loop run, so the constructor itself must fill it.
    AppVersionLabel label("当前版本 ", true, nullptr, [] { return PackageInfo{"2.0.1", "12"}; });
    EXPECT_EQ(label.text(), "当前版本 2.0.1 (12)");
}

TEST(DesktopAboutPage, ShowsTheBannerAndThisBuildsVersion) {
    DesktopAboutPage page;
    page.resize(960, 620);
    const PackageInfo info = PackageInfo::current();
    auto* label = page.findChild<AppVersionLabel*>("app-version-label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), AppVersionLabel::format("当前版本 ", info, true));
    // Compared without format(), whose own mistake would appear on both sides of the check above.
    EXPECT_TRUE(label->text().startsWith("当前版本 " + info.version));
    test::saveScreenshot(&page, "about-page");
}
