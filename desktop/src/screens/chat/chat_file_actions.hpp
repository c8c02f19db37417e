#pragma once

// What the user does with the attachments of a conversation: fetch their bytes (only ever
// from the node's own upload store), open them with the default application or the built-in
// text reader, save them, copy a picture to the clipboard and forward them to another
// conversation. Each action reports its outcome in a transient notice and answers whether
// it succeeded.

#include "data/models.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace tav {

class HomeViewModel;
class MethodChannels;

// The operating system's part of the file actions. Empty members use the desktop's own.
struct ChatFileServices {
    // Asks where to save; "" when the user cancels. Null: the system's save dialog.
    std::function<QString(QWidget* parent, const QString& title, const QString& suggestedName)>
        chooseSavePath;
    // Opens a local file with its default application; false when nothing opened it.
    // Null: the desktop's launcher.
    std::function<bool(const QUrl& file)> openWithDefaultApp;
    // The desktop entry of the application that opens files of a media type; "" when none
    // does (then the user is offered to save the file instead). Null: the desktop's own
    // associations (platform/default_application.hpp).
    std::function<QString(const QString& mimeType)> defaultApplication;
    // The host's channels, for "vorn/image_clipboard". Null: copying a picture fails.
    const MethodChannels* channels = nullptr;
    // Where copies handed to other applications go; empty: the platform's temporary
    // directory.
    QString temporaryDirectory;
};

// Texts larger than this are handed to the system instead of the built-in reader.
inline constexpr qint64 kChatReaderMaxBytes = 2097152;

// `name` trimmed, "" replaced by `fallback`, and each of \ / : * ? " < > | replaced by "_".
QString safeFileName(const QString& name, const QString& fallback);
// The lower-cased extension of a trimmed name ending in "." and 1 to 10 ASCII letters or
// digits; "" otherwise.
QString safeOpenExtension(const QString& name);
// Extensions that run code or install software when opened; such files are only saved.
bool refusedOpenExtension(const QString& extension);
// Whether the file, judged by the shared MIME database by its name, by its content and by
// both, is of a kind that runs, installs or launches something (programs, scripts, desktop
// entries, installers, pages with script): such files are only saved, whatever their name.
bool refusedOpenContent(const QString& name, const QByteArray& bytes);

// The bytes of an attachment: the address must name a file of the node's upload store
// (FormatError "文件地址无效" before any request); encrypted files come from the view model's
// shared download, plain ones by a bare GET.
QCoro::Task<QByteArray> downloadChatFileBytes(ChatAttachment attachment, HomeViewModel& viewModel);

// What a file's row says while its bytes are fetched for opening: the text ("正在获取…", or
// "加密文件解密失败" when an encrypted file's bytes do not open), whether it is a failure; an
// empty text when the row shows its size again.
using FileFetchState = std::function<void(const QString& text, bool failed)>;

// Each returns false when it failed, was cancelled, or `context` went away meanwhile.
QCoro::Task<bool> openChatFile(QWidget* context, ChatAttachment attachment,
                               HomeViewModel& viewModel, ChatFileServices services,
                               FileFetchState showState = {});
QCoro::Task<bool> saveChatFile(QWidget* context, ChatAttachment attachment,
                               HomeViewModel& viewModel, ChatFileServices services);
QCoro::Task<bool> saveChatImage(QWidget* context, ChatAttachment attachment,
                                HomeViewModel& viewModel, ChatFileServices services);
QCoro::Task<bool> copyChatImage(QWidget* context, ChatAttachment attachment,
                                HomeViewModel& viewModel, ChatFileServices services);
// Sends `text` unchanged to a contact or group chosen in the forward sheet. An attachment's
// descriptor (key record included) travels inside the text: the file is not uploaded again.
QCoro::Task<bool> forwardChatContent(QWidget* context, QString text, HomeViewModel& viewModel);
QCoro::Task<bool> forwardChatAttachment(QWidget* context, ChatAttachment attachment,
                                        HomeViewModel& viewModel);

} // namespace tav
