/*
 * Checks that Qt's own widgets speak Chinese once installQtTranslations has run on the application
 * object. The test installs the catalogue first and only then builds a button box, a file dialog
 * and a text menu, because such widgets look up their texts while they are being built.
 */
#include "platform/qt_translations.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tav {
namespace {

// Searches at any depth below root, since findChildren is recursive; label texts come first, then
// those of the push buttons.
QStringList texts(const QWidget& root) {
    QStringList found;
    for (const auto* label : root.findChildren<QLabel*>()) {
        found << label->text();
    }
    for (const auto* button : root.findChildren<QPushButton*>()) {
        found << button->text();
    }
    return found;
}

// Qt's own dialogs and menus speak the interface language once its catalogue is installed.
TEST(QtTranslations, StandardButtonsFileDialogsAndTextMenusAreChinese) {
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    QFileDialog dialog(nullptr, QString(), QString());
    // A native dialog would have no Qt child widgets to read texts from, so Qt's own one is
    // forced.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList shown = texts(dialog);
    EXPECT_FALSE(shown.contains(QStringLiteral("Look in:")));
    EXPECT_FALSE(shown.contains(QStringLiteral("File &name:")));
    EXPECT_TRUE(shown.contains(QStringLiteral("取消"))) << shown.join(u'|').toStdString();

    QLineEdit field;
    field.setText(QStringLiteral("文字"));
    // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList actions;
    for (const auto* action : menu->actions()) {
        actions << action->text();
    }
    EXPECT_FALSE(actions.contains(QStringLiteral("&Copy")));
    // Only the start is compared, because the action's text may go on with a tab and the shortcut.
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [](const QString& text) {
        return text.startsWith(QStringLiteral("复制"));
    })) << actions.join(u'|').toStdString();
}

} // namespace
} // namespace tav
