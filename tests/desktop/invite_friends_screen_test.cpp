// The invitation page: its QR code read back by an independent decoder gives exactly the
// address the page shows, and the address can be copied.

#include "screens/profile/invite_friends_screen.hpp"
#include "support/screenshot.hpp"
#include "widgets/qr_code.hpp"
#include "widgets/transient_notice.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <zbar.h>

using namespace tav;

namespace {

// Every QR code the decoder finds in `picture`, as text.
QStringList decodeQrCodes(const QImage& picture) {
    // One byte per pixel is the layout that the Y800 format, set on the scanner's image below,
    // expects.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    pixels.reserve(qsizetype(grey.width()) * grey.height());
    for (int y = 0; y < grey.height(); ++y) {
        // QImage pads each scan line to a multiple of four bytes, while the scanner reads rows
        // back to back. Copying only width() bytes per row drops the padding: a 206-pixel row
        // occupies 208 bytes in the QImage but adds 206 here. Keeping the padding would skew every
        // later row.
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    }
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // ZBAR_NONE addresses all symbologies at once, so this must come before QR is switched back
    // on; in the other order nothing would be decoded.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(grey.width()), unsigned(grey.height()));
    // With no cleanup handler the image only borrows the buffer, so `pixels` must stay alive and
    // unchanged until the image is destroyed.
    zbar::zbar_image_set_data(image, pixels.constData(), unsigned(pixels.size()), nullptr);
    QStringList found;
    // Zero means no symbol and a negative result means an error; both leave the list empty.
    if (zbar::zbar_scan_image(scanner, image) > 0) {
        for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol;
             symbol = zbar::zbar_symbol_next(symbol)) {
            found.append(QString::fromUtf8(zbar::zbar_symbol_get_data(symbol),
                                           int(zbar::zbar_symbol_get_data_length(symbol))));
        }
    }
    // The symbols belong to the image, so their text has to be copied into `found` before this.
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return found;
}

} // namespace

TEST(QrCode, DrawnCodesDecodeToTheirText) {
    // At 120 characters against 24, this text needs more modules in the same 208 pixels, so each
    // is drawn smaller and is harder to read back.
    const QString longUrl =
        QStringLiteral("https://download.vorn.example/get?channel=desktop&lang="
                       "zh-CN&ref=invite&campaign=spring-2025&device=linux-x86_64"
                       "&v=0.1.0");
    for (const QString& text : {QStringLiteral("https://vorn.example/get"), longUrl}) {
        SCOPED_TRACE(text.toStdString());
        const QrMatrix matrix = QrMatrix::encode(text.toUtf8());
        ASSERT_FALSE(matrix.isEmpty());
        // Comparing whole lists also fails on a second or spurious code, not just on a wrong text.
        EXPECT_EQ(decodeQrCodes(qrCodeImage(matrix, 208)), QStringList{text});
    }
    EXPECT_TRUE(QrMatrix::encode(QByteArray()).isEmpty());
}

TEST(InviteFriendsScreen, TheCodeReadsBackAsTheAddressShownAndTheAddressCopies) {
    InviteFriendsScreen page;
    page.resize(760, 640);
    page.show();
    auto* shown = page.findChild<QLabel*>("invite-url");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), InviteFriendsScreen::downloadUrl());
    EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(page.findChild<QLabel*>("invite-heading")->text(),
              QStringLiteral("邀请好友加入Tavelin"));

    auto* code = page.findChild<QWidget*>("invite-qr-code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->size(), QSize(208, 208));
    // The code is read from the widget as rendered, so scaling, colours and margins are covered
    // along with the encoding.
    EXPECT_EQ(decodeQrCodes(code->grab().toImage()), QStringList{shown->text()});
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(code);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Tavelin下载地址二维码"));
    EXPECT_EQ(face->role(), QAccessible::Graphic);

    // Emptied first, so that text left from earlier cannot satisfy the check after the click.
    QApplication::clipboard()->clear();
    auto* copy = page.findChild<QPushButton*>("invite-copy");
    EXPECT_EQ(copy->text(), QStringLiteral("复制下载链接"));
    // click() runs directly connected slots before it returns, so the clipboard and the notice are
    // checked without waiting.
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), shown->text());
    EXPECT_EQ(currentTransientNotice(&page), QStringLiteral("下载链接已复制"));
    test::saveScreenshot(&page, "invite-friends-page");
}
