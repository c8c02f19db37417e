/*
 * Carries out what a user can do with a file or image in a chat: open, save, copy or forward it.
 * The open, save and copy actions get the bytes through downloadChatFileBytes(), which decrypts
 * when needed, and end their failures in a short notice. Opening tries the built-in text reader
 * first, then refuses kinds that would run, then looks for an application and hands it a private
 * copy. A download can outlast the widget that asked for it, so the widget is held in a QPointer
 * and tested before further use. ChatFileServices can replace the save dialog, application lookup,
 * launcher and temporary directory.
 */
#include "screens/chat/chat_file_actions.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/default_application.hpp"
#include "platform/method_channels.hpp"
#include "screens/chat/chat_forward_sheet.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace tav {

namespace {

const QString kImageChannel = QStringLiteral("vorn/image_clipboard");
const QString kGenericFailure = QStringLiteral("操作失败");
const QString kDecryptFailed = QStringLiteral("加密文件解密失败");
const QString kNoApplication = QStringLiteral("没有可打开此文件的应用");
constexpr int kReaderMaxWidth = 720;
constexpr int kReaderMaxHeight = 620;

// Application errors carry a text fit to show; anything else gets the general one. `failure` must
// not be null, since it is rethrown here.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error.message();
    } catch (...) {
        return kGenericFailure;
    }
}

// Whether a fetch failed on the file's bytes (a tag that does not match, a damaged box) rather
// than on the way to them (the network, the node, a refused address).
bool isDecryptionFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AuthenticationError&) {
        return true;
    } catch (const FormatError& error) {
        // A refused address is told from damaged data by its exact message, so rewording that
        // message where it is thrown would make a bad address count as a decryption failure.
        return error.message() != QStringLiteral("文件地址无效");
    } catch (...) {
        return false;
    }
}

// Does nothing once the widget is gone, so coroutines can call it after a wait, and from their
// catch blocks, without a test of their own.
void notice(const QPointer<QWidget>& context, const QString& text) {
    if (context) {
        showTransientNotice(context, text);
    }
}

// Proposes the downloads folder, or the home directory when the system names none. The result is
// empty when the user cancels, which callers treat as a quiet end.
QString defaultSavePath(QWidget* parent, const QString& title, const QString& suggested) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    return QFileDialog::getSaveFileName(parent, title, QDir(folder).filePath(suggested));
}

void writeWhole(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode,
                QFileDevice::Permissions permissions = {}) {
    QFile file(path);
    // Permissions given to open() apply as the file is created, so a private copy never exists
    // with wider ones.
    const bool opened = permissions ? file.open(mode, permissions) : file.open(mode);
    // Written data may still sit in the buffer, and an error such as a full disk can show up first
    // at the flush. Without that check a cut-off file would be reported as saved.
    if (!opened || file.write(bytes) != bytes.size() || !file.flush()) {
        throw FileSystemError(QStringLiteral("无法写入文件：%1").arg(path));
    }
    file.close();
}

// The directory of copies handed to other applications: created for this user alone, and
// never a link planted by someone else.
QString openDirectory(const ChatFileServices& services) {
    const QString base =
        services.temporaryDirectory.isEmpty() ? QDir::tempPath() : services.temporaryDirectory;
    const QString path = QDir(base).filePath(QStringLiteral("tavelin-open"));
    // The link test comes first because mkpath() also succeeds on a directory that already exists,
    // even one reached through a link. Setting the permissions every time narrows an older
    // directory too, and on POSIX systems it fails for an ordinary user when the directory belongs
    // to someone else.
    if (QFileInfo(path).isSymLink() || !QDir().mkpath(path) ||
        !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner)) {
        throw FileSystemError(QStringLiteral("无法创建临时目录：%1").arg(path));
    }
    return path;
}

// Writes `bytes` as a new file without execute permission; the name carries the current
// time in microseconds and the extension, when there is one.
QString writeOpenCopy(const ChatFileServices& services, const QByteArray& bytes,
                      const QString& extension) {
    const QString folder = openDirectory(services);
    // The clock gives milliseconds, so the last three digits start at zero and serve as a counter:
    // at 1700000000123 ms the names tried are 1700000000123000, then 1700000000123001, and so on
    // for up to 1000 attempts.
    qint64 stamp = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
        QString name = QStringLiteral("tavelin-") + QString::number(stamp);
        if (!extension.isEmpty()) {
            name += QLatin1Char('.') + extension;
        }
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo::exists(path)) {
            continue;
        }
        // NewOnly makes the open fail if a file of this name has appeared since the check above;
        // the failure is thrown rather than overwriting that file.
        writeWhole(path, bytes, QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
    throw FileSystemError(QStringLiteral("无法写入文件：%1").arg(folder));
}

// The built-in reader of small texts.
class TextReaderDialog : public QDialog {
public:
    // `saveAs` receives the dialog itself, so the save dialog and notices it brings up belong to
    // the reader and not to the window behind it.
    TextReaderDialog(const QString& name, const QByteArray& bytes, QWidget* parent,
                     std::function<void(QWidget*)> saveAs)
        : QDialog(parent) {
        setObjectName(QStringLiteral("chat-text-reader"));
        setWindowTitle(name);
        // The dialog deletes itself on closing; the code that opens it keeps no pointer and must
        // not delete it.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(18, 14, 18, 14);
        column->setSpacing(10);
        auto* top = new QHBoxLayout;
        auto* title = plainLabel();
        title->setObjectName(QStringLiteral("chat-text-reader-title"));
        title->setProperty("role", "title");
        title->setTextFormat(Qt::PlainText);
        // Ignoring the size hint lets a long file name shrink with the dialog instead of forcing
        // it wide. The text is set in resizeEvent(), where the width is known.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _name = name;
        _title = title;
        top->addWidget(title, 1);
        auto* close = new QPushButton(QStringLiteral("关闭"));
        close->setObjectName(QStringLiteral("chat-text-reader-close"));
        connect(close, &QPushButton::clicked, this, &QDialog::close);
        top->addWidget(close);
        column->addLayout(top);

        auto* text = new QPlainTextEdit;
        text->setObjectName(QStringLiteral("chat-text-reader-text"));
        text->setAccessibleName(name);
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Malformed sequences become replacement characters.
        QStringDecoder decoder(QStringDecoder::Utf8);
        text->setPlainText(decoder.decode(bytes));
        column->addWidget(text, 1);

        auto* bottom = new QHBoxLayout;
        bottom->addStretch();
        auto* save = new QPushButton(QStringLiteral("另存为"));
        save->setObjectName(QStringLiteral("chat-text-reader-save"));
        connect(save, &QPushButton::clicked, this, [this, saveAs] { saveAs(this); });
        bottom->addWidget(save);
        column->addLayout(bottom);

        QSize size(kReaderMaxWidth, kReaderMaxHeight);
        // Leaves a margin inside the parent window, but never goes below 360×280: a 700×500 window
        // gives 660×460, while a 380×300 window gives 340×260, which is raised to the minimum.
        if (parent && parent->window()) {
            size = size.boundedTo(parent->window()->size() - QSize(40, 40));
        }
        resize(size.expandedTo(QSize(360, 280)));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        // Shortens from the full name each time. Starting from the label's current text would lose
        // the cut characters for good when the dialog grows again. The floor of 40 pixels covers a
        // label that has hardly any width yet.
        _title->setText(
            _title->fontMetrics().elidedText(_name, Qt::ElideRight, std::max(40, _title->width())));
    }

private:
    QString _name;
    QLabel* _title = nullptr;
};

// "没有可打开此文件的应用", with a button that saves the bytes already fetched.
void offerToSave(const QPointer<QWidget>& context, const ChatAttachment& attachment,
                 const QByteArray& bytes, const ChatFileServices& services) {
    if (!context) {
        return;
    }
    auto* box = new QMessageBox(context->window());
    box->setObjectName(QStringLiteral("chat-open-no-application"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("打开文件"));
    box->setTextFormat(Qt::PlainText);
    box->setText(kNoApplication);
    box->setInformativeText(attachment.name());
    // setTextFormat() on the box covers the main text, not this second label, which holds the file
    // name; without this step, markup in a name could be rendered. The label is found by Qt's
    // internal object name, so the step is skipped where no such label exists.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    QPushButton* save = box->addButton(QStringLiteral("保存到…"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("chat-open-save-to"));
    save->setAccessibleName(QStringLiteral("保存到…"));
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    cancel->setAccessibleName(QStringLiteral("取消"));
    box->setDefaultButton(save);
    // open() below returns at once and the click comes later, so the handler holds its own copies
    // of the attachment, bytes and services. With `context` as the receiver, the connection ends
    // when that widget is destroyed.
    QObject::connect(save, &QPushButton::clicked, context, [context, attachment, bytes, services] {
        // Qt does not support exceptions leaving a slot, so every failure has to be turned into a
        // notice here.
        try {
            const QString title = QStringLiteral("保存到…");
            const QString suggested =
                safeFileName(attachment.name(), QStringLiteral("Tavelin文件"));
            const QString path = services.chooseSavePath
                                     ? services.chooseSavePath(context, title, suggested)
                                     : defaultSavePath(context, title, suggested);
            if (path.isEmpty()) {
                return;
            }
            // Truncate replaces a file already at the chosen path, unlike the copy made for
            // opening, which refuses an existing one.
            writeWhole(path, bytes, QIODevice::WriteOnly | QIODevice::Truncate);
            notice(context, QStringLiteral("文件已保存"));
        } catch (...) {
            notice(context, QStringLiteral("保存失败：") + failureText(std::current_exception()));
        }
    });
    box->open();
}

// Shared by saveChatFile() and saveChatImage(); `image` selects the type check, the texts and the
// fallback name. True means the file was written. A cancelled dialog or a vanished widget gives
// false without a notice, a failure gives false with one. The view model is held by reference and
// must outlive the download.
QCoro::Task<bool> saveBytes(QWidget* context, ChatAttachment attachment, HomeViewModel& viewModel,
                            ChatFileServices services, bool image) {
    QPointer<QWidget> guard(context);
    try {
        // Tested on the declared type before the download, so a file of another kind costs no
        // request.
        if (image && !attachment.mimeType().toLower().startsWith(QStringLiteral("image/"))) {
            throw FormatError(QStringLiteral("不是图片文件"));
        }
        auto download = downloadChatFileBytes(attachment, viewModel);
        const QByteArray bytes = co_await std::move(download);
        // The widget may have gone during the download, and the save dialog needs it as its
        // parent.
        if (!guard) {
            co_return false;
        }
        const QString title = image ? QStringLiteral("保存图片") : QStringLiteral("另存为");
        const QString suggested =
            safeFileName(attachment.name(),
                         image ? QStringLiteral("Tavelin图片.jpg") : QStringLiteral("Tavelin文件"));
        const QString path = services.chooseSavePath
                                 ? services.chooseSavePath(guard, title, suggested)
                                 : defaultSavePath(guard, title, suggested);
        if (path.isEmpty()) {
            co_return false;
        }
        writeWhole(path, bytes, QIODevice::WriteOnly | QIODevice::Truncate);
        notice(guard, image ? QStringLiteral("图片已保存") : QStringLiteral("文件已保存"));
        co_return true;
    } catch (...) {
        notice(guard, QStringLiteral("保存失败：") + failureText(std::current_exception()));
    }
    co_return false;
}

} // namespace

// Makes a suggested name that holds no path separators and none of the characters Windows forbids
// in names. Each one becomes an underscore, so " a/b:c.txt " gives "a_b_c.txt". The fallback is
// used when nothing is left after trimming, and passes through the same replacement.
QString safeFileName(const QString& name, const QString& fallback) {
    QString result = name.trimmed();
    if (result.isEmpty()) {
        result = fallback;
    }
    for (QChar& ch : result) {
        switch (ch.unicode()) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            ch = QLatin1Char('_');
            break;
        default:
            break;
        }
    }
    return result;
}

// Gives the part after the last dot in lower case, or nothing when it is missing, longer than 10
// characters or not plain ASCII letters and digits. "Report.PDF" gives "pdf", "a.tar.gz" gives
// "gz", and "README" and "name." give nothing. The result is compared with the refused extensions
// and becomes part of a file name, so it must hold no separators or spaces.
QString safeOpenExtension(const QString& name) {
    const QString trimmed = name.trimmed();
    const qsizetype dot = trimmed.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return {};
    }
    const QString extension = trimmed.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 10) {
        return {};
    }
    for (const QChar ch : extension) {
        // isLetterOrNumber() also accepts letters and digits of other scripts, so the ASCII bound
        // is needed as well.
        if (ch.unicode() >= 128 || !ch.isLetterOrNumber()) {
            return {};
        }
    }
    return extension.toLower();
}

// Expects the form safeOpenExtension() returns: lower case, without the dot. The match is exact,
// so "EXE" or ".exe" would pass. An empty extension passes too and is left to
// refusedOpenContent().
bool refusedOpenExtension(const QString& extension) {
    static const QSet<QString> refused{
        // More programs and scripts the desktop or an interpreter would run, pages and
        // pictures that carry script, launchers, and packages that install themselves.
        QStringLiteral("xht"), QStringLiteral("xhtm"), QStringLiteral("shtml"),
        QStringLiteral("svgz"), QStringLiteral("kdelnk"), QStringLiteral("jnlp"),
        QStringLiteral("jsm"), QStringLiteral("cjs"), QStringLiteral("pl"), QStringLiteral("pm"),
        QStringLiteral("pyw"), QStringLiteral("pyz"), QStringLiteral("pyc"), QStringLiteral("pyo"),
        QStringLiteral("php"), QStringLiteral("phtml"), QStringLiteral("cgi"),
        QStringLiteral("bash"), QStringLiteral("csh"), QStringLiteral("ksh"), QStringLiteral("zsh"),
        QStringLiteral("fish"), QStringLiteral("command"), QStringLiteral("tcl"),
        QStringLiteral("lua"), QStringLiteral("psm1"), QStringLiteral("psd1"), QStringLiteral("vb"),
        QStringLiteral("vbe"), QStringLiteral("jse"), QStringLiteral("wsf"), QStringLiteral("wsh"),
        QStringLiteral("ws"), QStringLiteral("msp"), QStringLiteral("mst"), QStringLiteral("cpl"),
        QStringLiteral("pif"), QStringLiteral("reg"), QStringLiteral("inf"), QStringLiteral("scf"),
        QStringLiteral("gadget"), QStringLiteral("application"), QStringLiteral("xbap"),
        QStringLiteral("dll"), QStringLiteral("so"), QStringLiteral("elf"), QStringLiteral("swf"),
        QStringLiteral("xpi"), QStringLiteral("crx"), QStringLiteral("oxt"), QStringLiteral("vsix"),
        QStringLiteral("flatpak"), QStringLiteral("flatpakrepo"), QStringLiteral("workflow"),
        QStringLiteral("terminal"), QStringLiteral("tool"),
        // Programs, scripts, installers and pages that run script.
        QStringLiteral("app"), QStringLiteral("apk"), QStringLiteral("bat"), QStringLiteral("cmd"),
        QStringLiteral("com"), QStringLiteral("desktop"), QStringLiteral("dmg"),
        QStringLiteral("exe"), QStringLiteral("hta"), QStringLiteral("htm"), QStringLiteral("html"),
        QStringLiteral("ipa"), QStringLiteral("jar"), QStringLiteral("js"), QStringLiteral("lnk"),
        QStringLiteral("mht"), QStringLiteral("mhtml"), QStringLiteral("mjs"),
        QStringLiteral("msi"), QStringLiteral("pkg"), QStringLiteral("ps1"), QStringLiteral("py"),
        QStringLiteral("rb"), QStringLiteral("scr"), QStringLiteral("sh"), QStringLiteral("svg"),
        QStringLiteral("url"), QStringLiteral("vbs"), QStringLiteral("wasm"),
        QStringLiteral("xhtml"),
        // Linux packages and self-running images.
        QStringLiteral("appimage"), QStringLiteral("deb"), QStringLiteral("rpm"),
        QStringLiteral("run"), QStringLiteral("flatpakref"), QStringLiteral("snap"),
        QStringLiteral("bin")};
    return refused.contains(extension);
}

// Complements the extension list by asking the MIME database about the name and the bytes, so a
// script or program under an unlisted extension, or none at all, can still be recognised by its
// content. One refused answer is enough.
bool refusedOpenContent(const QString& name, const QByteArray& bytes) {
    // Kinds that run, install or launch something when opened; a type is refused when it is
    // one of them or a kind of one (every script is a kind of executable).
    static const QSet<QString> refused{
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-object"),
        QStringLiteral("application/x-core"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-php"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("application/x-python-bytecode"),
        QStringLiteral("text/x-tcl"),
        QStringLiteral("text/x-lua"),
        QStringLiteral("application/javascript"),
        QStringLiteral("text/javascript"),
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/x-java-jnlp-file"),
        QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"),
        QStringLiteral("application/vnd.android.package-archive"),
        QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-appimage"),
        QStringLiteral("application/vnd.flatpak"),
        QStringLiteral("application/vnd.flatpak.ref"),
        QStringLiteral("application/vnd.flatpak.repo"),
        QStringLiteral("application/vnd.snap"),
        QStringLiteral("application/x-apple-diskimage"),
        QStringLiteral("application/x-xpinstall"),
        QStringLiteral("application/x-shockwave-flash"),
        QStringLiteral("application/x-mswinurl"),
        QStringLiteral("text/html"),
        QStringLiteral("application/xhtml+xml"),
        QStringLiteral("image/svg+xml"),
        QStringLiteral("image/svg+xml-compressed"),
        QStringLiteral("multipart/related"),
        QStringLiteral("application/x-mimearchive"),
    };
    const auto isRefused = [](const QMimeType& type) {
        if (!type.isValid()) {
            return false;
        }
        if (refused.contains(type.name())) {
            return true;
        }
        // Ancestors catch special kinds of a listed type that are not listed themselves. Aliases
        // are compared because a MIME database may use another name for a type than this set does.
        for (const QString& name : type.allAncestors() + type.aliases()) {
            if (refused.contains(name)) {
                return true;
            }
        }
        return false;
    };
    const QMimeDatabase types;
    // By the name alone, by the content alone, and as the desktop would judge the two.
    return isRefused(types.mimeTypeForFile(name, QMimeDatabase::MatchExtension)) ||
           isRefused(types.mimeTypeForData(bytes)) ||
           isRefused(types.mimeTypeForFileNameAndData(name, bytes));
}

// Gives the readable bytes of an attachment, decrypted when it carries encryption data. Failures
// come out as exceptions; the open, save and copy actions catch them and choose the text.
QCoro::Task<QByteArray> downloadChatFileBytes(ChatAttachment attachment, HomeViewModel& viewModel) {
    // Runs ahead of both branches, so an address it rejects with an exception leads to no request.
    ChatAttachmentDownloader::checkedUploadUrl(viewModel.api().baseUrl(), attachment.url());
    if (attachment.encryption()) {
        // The attachment may be moved here because this branch returns; the plain path below still
        // reads its address.
        auto opening = viewModel.decryptExternalAttachment(std::move(attachment));
        co_return co_await std::move(opening);
    }
    auto fetching = viewModel.downloadPlainAttachment(attachment.url());
    co_return co_await std::move(fetching);
}

// Returns true when the reader was shown or the launcher accepted the file, and false in every
// other case, including the offer to save. Attachment, services and callback are taken by value
// because the coroutine goes on after the caller's own arguments are gone; `viewModel` is a
// reference and must stay alive.
QCoro::Task<bool> openChatFile(QWidget* context, ChatAttachment attachment,
                               HomeViewModel& viewModel, ChatFileServices services,
                               FileFetchState showState) {
    QPointer<QWidget> guard(context);
    try {
        QByteArray bytes;
        if (showState) {
            showState(QStringLiteral("正在获取…"), false);
        }
        // The inner block exists for failures of the fetch alone, which must also end the
        // "fetching" state. Later failures reach only the outer catch, after that state has been
        // cleared.
        try {
            auto download = downloadChatFileBytes(attachment, viewModel);
            bytes = co_await std::move(download);
        } catch (...) {
            const bool undecryptable =
                attachment.encryption() && isDecryptionFailure(std::current_exception());
            // Only a decryption failure puts a text into the state; other fetch failures pass an
            // empty one and are explained by the notice. The callback is skipped when the widget
            // is gone.
            if (guard && showState) {
                showState(undecryptable ? kDecryptFailed : QString(), true);
            }
            // Replaces the technical message with the fixed decryption text for the notice. Other
            // errors are rethrown unchanged and keep their own message.
            if (undecryptable) {
                throw FormatError(kDecryptFailed);
            }
            throw;
        }
        if (!guard) {
            co_return false;
        }
        if (showState) {
            showState(QString(), false);
        }
        const QString extension = safeOpenExtension(attachment.name());
        // Either sign is enough: the txt extension or a declared text type. This comes before the
        // refusals because the reader only displays characters, so a small file declared as
        // text/html is shown as its source. A text above the size limit goes on as an ordinary
        // file.
        const bool text = extension == QStringLiteral("txt") ||
                          attachment.mimeType().toLower().startsWith(QStringLiteral("text/"));
        if (text && bytes.size() <= kChatReaderMaxBytes) {
            HomeViewModel* model = &viewModel;
            // The save callback runs after this coroutine has finished, so it holds copies of the
            // attachment and services and a pointer to the view model, which must outlive the
            // reader. The dialog deletes itself on closing.
            auto* reader = new TextReaderDialog(
                attachment.name(), bytes, guard, [attachment, model, services](QWidget* reader) {
                    // Fetches the file again instead of keeping the bytes. The reader is the
                    // context, so closing it during the download ends the save without a file.
                    detach(saveChatFile(reader, attachment, *model, services));
                });
            reader->open();
            co_return true;
        }
        // Both tests stand before the application lookup and the copy, so a refused file is
        // neither written to the temporary directory nor offered to a program.
        if (refusedOpenExtension(extension) || refusedOpenContent(attachment.name(), bytes)) {
            throw FormatError(QStringLiteral("此文件类型不能直接打开，请使用另存为"));
        }
        // The launcher answers as soon as it starts, found an application or not: look for
        // one first, and offer to save the file when there is none.
        const QString mimeType =
            QMimeDatabase().mimeTypeForFileNameAndData(attachment.name(), bytes).name();
        const QString application =
            services.defaultApplication
                ? services.defaultApplication(mimeType)
                : defaultApplicationFor(mimeType, DesktopApplicationDirectories::fromEnvironment());
        if (application.isEmpty()) {
            offerToSave(guard, attachment, bytes, services);
            co_return false;
        }
        // The launcher can return before the application has read the file, so the copy must still
        // be there after this function ends.
        const QString path = writeOpenCopy(services, bytes, extension);
        const QUrl url = QUrl::fromLocalFile(path);
        const bool opened = services.openWithDefaultApp ? services.openWithDefaultApp(url)
                                                        : QDesktopServices::openUrl(url);
        if (!opened) {
            throw FileSystemError(QStringLiteral("没有可打开此文件的应用：%1").arg(path));
        }
        co_return true;
    } catch (...) {
        // Every failure above ends here as a notice and a false result, so a caller that detaches
        // the task has no exception to handle.
        notice(guard, QStringLiteral("打开失败：") + failureText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> saveChatFile(QWidget* context, ChatAttachment attachment,
                               HomeViewModel& viewModel, ChatFileServices services) {
    return saveBytes(context, std::move(attachment), viewModel, std::move(services), false);
}

QCoro::Task<bool> saveChatImage(QWidget* context, ChatAttachment attachment,
                                HomeViewModel& viewModel, ChatFileServices services) {
    return saveBytes(context, std::move(attachment), viewModel, std::move(services), true);
}

// Hands the file's bytes, still in their image format, to the platform's clipboard channel. True
// means the channel confirmed the copy; a wrong type, a failed download or any other answer ends
// in the failure notice.
QCoro::Task<bool> copyChatImage(QWidget* context, ChatAttachment attachment,
                                HomeViewModel& viewModel, ChatFileServices services) {
    QPointer<QWidget> guard(context);
    try {
        if (!attachment.mimeType().toLower().startsWith(QStringLiteral("image/"))) {
            throw FormatError(QStringLiteral("不是图片文件"));
        }
        auto download = downloadChatFileBytes(attachment, viewModel);
        const QByteArray bytes = co_await std::move(download);
        if (!guard) {
            co_return false;
        }
        // Without a channel object the result counts as not implemented, so it takes the same
        // failure path as a platform that lacks the method.
        const MethodResult result =
            services.channels
                ? services.channels->invoke(kImageChannel, QStringLiteral("copyImage"), bytes)
                : MethodResult::notImplemented();
        // The type is tested first because QVariant::toBool() also converts numbers and strings:
        // an answer of 1 or "yes" would otherwise count as success.
        if (!result.isImplemented() || result.value().typeId() != QMetaType::Bool ||
            !result.value().toBool()) {
            throw PlatformError(QStringLiteral("copy_failed"));
        }
        notice(guard, QStringLiteral("图片已复制"));
        co_return true;
    } catch (...) {
        notice(guard, QStringLiteral("复制图片失败：") + failureText(std::current_exception()));
    }
    co_return false;
}

// Asks for a target, sends `text` there and reports the outcome. Cancelling the choice, or losing
// the widget during it, sends nothing and shows nothing. There is no catch here, so an exception
// from the choice or the sending goes to the awaiting caller.
QCoro::Task<bool> forwardChatContent(QWidget* context, QString text, HomeViewModel& viewModel) {
    QPointer<QWidget> guard(context);
    auto choosing = chooseForwardTarget(context, viewModel);
    const std::optional<ForwardTarget> target = co_await std::move(choosing);
    if (!target || !guard) {
        co_return false;
    }
    bool sent = false;
    if (target->type == ForwardTarget::Type::contact) {
        auto sending = viewModel.sendDirectMessage(target->accountId, text);
        sent = co_await std::move(sending);
    } else if (target->group) {
        // A target that is neither a contact nor carries a group leaves `sent` false and is
        // reported as a failed forward.
        auto sending = viewModel.sendGroupMessage(*target->group, text);
        sent = co_await std::move(sending);
    }
    // The widget may vanish while the message is being sent; the notice is then dropped, but the
    // result still tells whether it went out.
    notice(guard, sent ? QStringLiteral("已转发给") + target->label
                       : QStringLiteral("转发失败，请稍后重试"));
    co_return sent;
}

// Forwards the attachment in its encoded text form, as an ordinary message. The file itself is
// neither downloaded nor uploaded here.
QCoro::Task<bool> forwardChatAttachment(QWidget* context, ChatAttachment attachment,
                                        HomeViewModel& viewModel) {
    return forwardChatContent(context, attachment.encode(), viewModel);
}

} // namespace tav
